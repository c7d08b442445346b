// The row pass with AVX2 and AVX-512 intrinsics, chosen at run time. Integer
// arithmetic throughout, so the bytes are those of the reference pass.
#include <cstring>

#include "resample/resample_reference.h"
#include "resample/row_pass.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PINCHPIC_ROW_PASS_SIMD 1
#endif

namespace pinchpic::row_pass {

#ifdef PINCHPIC_ROW_PASS_SIMD

bool HaveAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

bool HaveAvx512() {
  static const bool supported = __builtin_cpu_supports("avx2") &&
                                __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512f");
  return supported;
}

bool HaveAvx512Vnni() {
  static const bool supported = HaveAvx512() && __builtin_cpu_supports("avx512vnni");
  return supported;
}

namespace {

#define PINCHPIC_AVX2 __attribute__((target("avx2")))
#define PINCHPIC_AVX512 __attribute__((target("avx512bw,avx512f,avx2")))
#define PINCHPIC_AVX512_VNNI __attribute__((target("avx512vnni,avx512bw,avx512f,avx2")))

// One channel of 16 pixels (48 bytes a, b, c) gathered by three shuffles.
struct ChannelShuffle {
  __m128i fromA, fromB, fromC;
};

PINCHPIC_AVX2 inline __m128i Gather(const ChannelShuffle& s, __m128i a, __m128i b, __m128i c) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s.fromA), _mm_shuffle_epi8(b, s.fromB)),
                      _mm_shuffle_epi8(c, s.fromC));
}

// Splits one row of blue, green, red bytes into three planes of Plane (16-bit
// or byte) values, 16 pixels at a time.
template <typename Plane>
PINCHPIC_AVX2 void SplitRow(const std::uint8_t* row, std::int32_t width, Plane* blue, Plane* green,
                            Plane* red) {
  const ChannelShuffle blueShuffle{
      _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
  const ChannelShuffle greenShuffle{
      _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)};
  const ChannelShuffle redShuffle{
      _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
  std::int32_t m = 0;
  for (; m + 16 <= width; m += 16) {
    const std::uint8_t* p = row + 3 * m;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i channels[3] = {Gather(blueShuffle, a, b, c), Gather(greenShuffle, a, b, c),
                                 Gather(redShuffle, a, b, c)};
    Plane* planes[3] = {blue + m, green + m, red + m};
    for (int ch = 0; ch < 3; ++ch) {
      if constexpr (sizeof(Plane) == 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch]),
                            _mm256_cvtepu8_epi16(channels[ch]));
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch]), channels[ch]);
    }
  }
  for (; m < width; ++m) {
    blue[m] = row[3 * m];
    green[m] = row[3 * m + 1];
    red[m] = row[3 * m + 2];
  }
}

// [b g r x] from three vectors of eight partial sums.
PINCHPIC_AVX2 inline __m128i SumThree(__m256i blue, __m256i green, __m256i red) {
  const __m256i blueGreen = _mm256_hadd_epi32(blue, green);
  const __m256i redRed = _mm256_hadd_epi32(red, red);
  const __m256i all = _mm256_hadd_epi32(blueGreen, redRed);
  return _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
}

PINCHPIC_AVX2 inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// The three weighted sums of one position. Runs are whole multiples of 32 taps.
// 16-bit weights and planes: 16 taps per multiply-add.
PINCHPIC_AVX2 inline __m128i DotAvx2(const std::int16_t* w, const std::int16_t* blue,
                                     const std::int16_t* green, const std::int16_t* red,
                                     std::int32_t length) {
  __m256i sumBlue = _mm256_setzero_si256(), sumGreen = sumBlue, sumRed = sumBlue;
  for (std::int32_t k = 0; k < length; k += 16) {
    const __m256i wk = Load256(w + k);
    sumBlue = _mm256_add_epi32(sumBlue, _mm256_madd_epi16(wk, Load256(blue + k)));
    sumGreen = _mm256_add_epi32(sumGreen, _mm256_madd_epi16(wk, Load256(green + k)));
    sumRed = _mm256_add_epi32(sumRed, _mm256_madd_epi16(wk, Load256(red + k)));
  }
  return SumThree(sumBlue, sumGreen, sumRed);
}

// Byte weights and planes: pixel bytes times signed weight bytes, pairs added
// into 16 bits (exact, as |weight| <= kMaxByteWeight), then into 32 bits.
PINCHPIC_AVX2 inline __m256i MultiplyBytes(__m256i pixels, __m256i weights) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, weights), _mm256_set1_epi16(1));
}

PINCHPIC_AVX2 inline __m128i DotAvx2(const std::int8_t* w, const std::uint8_t* blue,
                                     const std::uint8_t* green, const std::uint8_t* red,
                                     std::int32_t length) {
  __m256i sumBlue = _mm256_setzero_si256(), sumGreen = sumBlue, sumRed = sumBlue;
  for (std::int32_t k = 0; k < length; k += 32) {
    const __m256i wk = Load256(w + k);
    sumBlue = _mm256_add_epi32(sumBlue, MultiplyBytes(Load256(blue + k), wk));
    sumGreen = _mm256_add_epi32(sumGreen, MultiplyBytes(Load256(green + k), wk));
    sumRed = _mm256_add_epi32(sumRed, MultiplyBytes(Load256(red + k), wk));
  }
  return SumThree(sumBlue, sumGreen, sumRed);
}

// GCC 12's own 256-bit extract intrinsic trips -Wmaybe-uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
PINCHPIC_AVX512 inline __m256i Halves(__m512i v) {
  return _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// 16-bit weights and planes with 512-bit vectors: 32 taps per multiply-add.
PINCHPIC_AVX512 inline __m128i DotAvx512(const std::int16_t* w, const std::int16_t* blue,
                                         const std::int16_t* green, const std::int16_t* red,
                                         std::int32_t length) {
  __m512i sumBlue = _mm512_setzero_si512(), sumGreen = sumBlue, sumRed = sumBlue;
  for (std::int32_t k = 0; k < length; k += 32) {
    const __m512i wk = _mm512_loadu_si512(w + k);
    sumBlue = _mm512_add_epi32(sumBlue, _mm512_madd_epi16(wk, _mm512_loadu_si512(blue + k)));
    sumGreen = _mm512_add_epi32(sumGreen, _mm512_madd_epi16(wk, _mm512_loadu_si512(green + k)));
    sumRed = _mm512_add_epi32(sumRed, _mm512_madd_epi16(wk, _mm512_loadu_si512(red + k)));
  }
  return SumThree(Halves(sumBlue), Halves(sumGreen), Halves(sumRed));
}

PINCHPIC_AVX512 inline __m512i MultiplyBytes512(__m512i pixels, __m512i weights) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(pixels, weights), _mm512_set1_epi16(1));
}

// Byte weights and planes with 512-bit vectors: 64 taps per step, and a last
// step of 32 when the run is an odd multiple of 32.
PINCHPIC_AVX512 inline __m128i DotAvx512(const std::int8_t* w, const std::uint8_t* blue,
                                         const std::uint8_t* green, const std::uint8_t* red,
                                         std::int32_t length) {
  __m512i wideBlue = _mm512_setzero_si512(), wideGreen = wideBlue, wideRed = wideBlue;
  std::int32_t k = 0;
  for (; k + 64 <= length; k += 64) {
    const __m512i wk = _mm512_loadu_si512(w + k);
    wideBlue = _mm512_add_epi32(wideBlue, MultiplyBytes512(_mm512_loadu_si512(blue + k), wk));
    wideGreen = _mm512_add_epi32(wideGreen, MultiplyBytes512(_mm512_loadu_si512(green + k), wk));
    wideRed = _mm512_add_epi32(wideRed, MultiplyBytes512(_mm512_loadu_si512(red + k), wk));
  }
  __m256i sumBlue = Halves(wideBlue), sumGreen = Halves(wideGreen), sumRed = Halves(wideRed);
  if (k < length) {
    const __m256i wk = Load256(w + k);
    sumBlue = _mm256_add_epi32(sumBlue, MultiplyBytes(Load256(blue + k), wk));
    sumGreen = _mm256_add_epi32(sumGreen, MultiplyBytes(Load256(green + k), wk));
    sumRed = _mm256_add_epi32(sumRed, MultiplyBytes(Load256(red + k), wk));
  }
  return SumThree(sumBlue, sumGreen, sumRed);
}

// Byte weights and planes with the dot-product instruction, which multiplies
// four pixel bytes by four weight bytes and adds them into 32 bits in one step;
// a last step of 32 takes masked loads.
PINCHPIC_AVX512_VNNI inline __m128i DotAvx512Vnni(const std::int8_t* w, const std::uint8_t* blue,
                                                  const std::uint8_t* green,
                                                  const std::uint8_t* red, std::int32_t length) {
  __m512i sumBlue = _mm512_setzero_si512(), sumGreen = sumBlue, sumRed = sumBlue;
  std::int32_t k = 0;
  for (; k + 64 <= length; k += 64) {
    const __m512i wk = _mm512_loadu_si512(w + k);
    sumBlue = _mm512_dpbusd_epi32(sumBlue, _mm512_loadu_si512(blue + k), wk);
    sumGreen = _mm512_dpbusd_epi32(sumGreen, _mm512_loadu_si512(green + k), wk);
    sumRed = _mm512_dpbusd_epi32(sumRed, _mm512_loadu_si512(red + k), wk);
  }
  if (k < length) {
    const __mmask64 half = 0xFFFFFFFFull;
    const __m512i wk = _mm512_maskz_loadu_epi8(half, w + k);
    sumBlue = _mm512_dpbusd_epi32(sumBlue, _mm512_maskz_loadu_epi8(half, blue + k), wk);
    sumGreen = _mm512_dpbusd_epi32(sumGreen, _mm512_maskz_loadu_epi8(half, green + k), wk);
    sumRed = _mm512_dpbusd_epi32(sumRed, _mm512_maskz_loadu_epi8(half, red + k), wk);
  }
  return SumThree(Halves(sumBlue), Halves(sumGreen), Halves(sumRed));
}

// ChannelValue for eight sums at once, each with its own total and reciprocal
// (every total within 1..kMaxVectorTotal): floor(sum / total) clamped to 0..255,
// which equals the truncated quotient after clamping. The double product is
// within one of the floor and the two integer checks settle it exactly; the
// products stay inside 32 bits because the quotient is clamped to -1..256 first.
PINCHPIC_AVX2 inline void FinishEight(const std::int32_t* sums, const std::int32_t* totals,
                                      const double* reciprocals, std::uint8_t* out) {
  const __m256i s = Load256(sums);
  const __m256i t = Load256(totals);
  const __m256d low =
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), _mm256_loadu_pd(reciprocals));
  const __m256d high = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)),
                                     _mm256_loadu_pd(reciprocals + 4));
  __m256i q = _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
  q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_set1_epi32(-1)), _mm256_set1_epi32(256));
  const __m256i one = _mm256_set1_epi32(1);
  // (q + 1) * t <= s: step up; q * t > s: step down.
  q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(_mm256_add_epi32(s, one),
                                             _mm256_mullo_epi32(_mm256_add_epi32(q, one), t)));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, t), s));
  const __m256i words = _mm256_packus_epi32(q, _mm256_setzero_si256());      // saturates at 0
  const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());  // and at 255
  const __m256i gathered =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(gathered));
}

// Divides a row's sums (three per position) and stores its bytes.
PINCHPIC_AVX2 inline void FinishRow(const RowJob& job, std::int32_t y, const RowScratch& scratch) {
  const std::size_t channels = 3 * job.runs->size();
  std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(y);
  if (job.vectorFinish) {
    for (std::size_t m = 0; m < channels; m += 8)
      FinishEight(scratch.sums + m, job.channelTotals + m, job.channelReciprocals + m,
                  scratch.bytes + m);
    std::memcpy(out, scratch.bytes, channels);
  } else {
    for (std::size_t m = 0; m < channels; ++m)
      out[m] = ChannelValue(scratch.sums[m], job.runs->total[m / 3]);
  }
}

// Fetches the part of the next row that position i of this row pays for, into
// the second-level cache: the rows are read once, straight from memory, and
// the weighted sums would otherwise leave the memory idle.
PINCHPIC_AVX2 inline void PrefetchForPosition(const std::uint8_t* next, std::size_t i,
                                              std::size_t linesPerPosition, std::size_t rowBytes) {
  if (!next) return;
  for (std::size_t line = i * linesPerPosition;
       line < (i + 1) * linesPerPosition && 64 * line < rowBytes; ++line)
    _mm_prefetch(reinterpret_cast<const char*>(next + 64 * line), _MM_HINT_T1);
}

// The body shared by every vector row pass: split the row, sum each position
// with Dot (one of the DotAvx2 / DotAvx512 overloads, for Weight and Plane),
// divide. Instantiated only inside the target functions below.
#define PINCHPIC_ROWS_BODY(Weight, Plane, weightVector, Dot)                                   \
  const TWeightRuns& runs = *job.runs;                                                         \
  const Weight* weights = weightVector.data();                                                 \
  Plane* blue = reinterpret_cast<Plane*>(scratch.planes);                                      \
  Plane* green = blue + job.planeLength;                                                       \
  Plane* red = green + job.planeLength;                                                        \
  const std::size_t count = runs.size();                                                       \
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(job.sourceWidth);                  \
  const std::size_t linesPerPosition = count == 0 ? 0 : (rowBytes / 64 + count) / count;       \
  for (std::int32_t y = begin; y < end; ++y) {                                                 \
    const std::uint8_t* row = job.sourceBits + job.sourceStride * static_cast<std::size_t>(y); \
    SplitRow(row, job.sourceWidth, blue, green, red);                                          \
    const std::uint8_t* next = y + 1 < end ? row + job.sourceStride : nullptr;                 \
    for (std::size_t i = 0; i < count; ++i) {                                                  \
      PrefetchForPosition(next, i, linesPerPosition, rowBytes);                                \
      const std::int32_t first = runs.first[i];                                                \
      _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch.sums + 3 * i),                       \
                       Dot(weights + runs.offset[i], blue + first, green + first, red + first, \
                           runs.length[i]));                                                   \
    }                                                                                          \
    FinishRow(job, y, scratch);                                                                \
  }

PINCHPIC_AVX2 void RowsAvx2Narrow(const RowJob& job, std::int32_t begin, std::int32_t end,
                                  const RowScratch& scratch){
    PINCHPIC_ROWS_BODY(std::int16_t, std::int16_t, runs.narrowWeights, DotAvx2)}

PINCHPIC_AVX2 void RowsAvx2Bytes(const RowJob& job, std::int32_t begin, std::int32_t end,
                                 const RowScratch& scratch){
    PINCHPIC_ROWS_BODY(std::int8_t, std::uint8_t, runs.byteWeights, DotAvx2)}

PINCHPIC_AVX512 void RowsAvx512Narrow(const RowJob& job, std::int32_t begin, std::int32_t end,
                                      const RowScratch& scratch){
    PINCHPIC_ROWS_BODY(std::int16_t, std::int16_t, runs.narrowWeights, DotAvx512)}

PINCHPIC_AVX512 void RowsAvx512Bytes(const RowJob& job, std::int32_t begin, std::int32_t end,
                                     const RowScratch& scratch){
    PINCHPIC_ROWS_BODY(std::int8_t, std::uint8_t, runs.byteWeights, DotAvx512)}

PINCHPIC_AVX512_VNNI void RowsAvx512VnniBytes(const RowJob& job, std::int32_t begin,
                                              std::int32_t end, const RowScratch& scratch) {
  PINCHPIC_ROWS_BODY(std::int8_t, std::uint8_t, runs.byteWeights, DotAvx512Vnni)
}

#undef PINCHPIC_ROWS_BODY

}  // namespace

void RowsAvx2(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
              bool useBytes) {
  if (useBytes)
    RowsAvx2Bytes(job, begin, end, scratch);
  else
    RowsAvx2Narrow(job, begin, end, scratch);
}

void RowsAvx512(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
                bool useBytes, bool useVnni) {
  if (useBytes && useVnni)
    RowsAvx512VnniBytes(job, begin, end, scratch);
  else if (useBytes)
    RowsAvx512Bytes(job, begin, end, scratch);
  else
    RowsAvx512Narrow(job, begin, end, scratch);
}

#else  // no vector implementations on this platform

bool HaveAvx2() {
  return false;
}
bool HaveAvx512() {
  return false;
}
bool HaveAvx512Vnni() {
  return false;
}
void RowsAvx2(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
              bool) {
  RowsPlain(job, begin, end, scratch);
}
void RowsAvx512(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
                bool, bool) {
  RowsPlain(job, begin, end, scratch);
}

#endif

}  // namespace pinchpic::row_pass
