// PINCHPIC_VECTOR_CLONES: marks a hot loop to be compiled twice, for AVX2 and
// plain SSE2, with the right one chosen at run time. Integer arithmetic makes
// both give the same bytes. Sanitizer builds skip the clones: their run-time
// selection runs before a sanitizer's own start-up.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PINCHPIC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PINCHPIC_SANITIZED 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(PINCHPIC_SANITIZED)
#define PINCHPIC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PINCHPIC_VECTOR_CLONES
#endif
