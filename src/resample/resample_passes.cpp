#include "resample/resample_passes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "resample/parallel.h"
#include "resample/resample_reference.h"

// Hot loops are cloned for AVX2 and chosen at run time; the default clone is
// plain SSE2. Integer arithmetic makes every clone give the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define PINCHPIC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PINCHPIC_VECTOR_CLONES
#endif

namespace pinchpic {

namespace {

// Everything one row-pass worker reads and writes. Pointers are not owned.
struct RowJob {
  const std::uint8_t* sourceBits;
  std::size_t sourceStride;
  std::int32_t sourceWidth;
  std::uint8_t* targetBits;
  std::size_t targetStride;
  const TWeightRuns* runs;
  std::size_t planeLength;  // entries per cache: covers the line and every run
  // Per channel of every position (3 * count, padded to 8): its total and
  // reciprocal, for the eight-at-a-time division; vectorFinish says whether
  // every total suits it.
  const std::int32_t* channelTotals;
  const double* channelReciprocals;
  bool vectorFinish;
};

// Totals up to this size keep the products of the vector division in 32 bits.
constexpr std::int32_t kMaxVectorTotal = 1 << 22;

// Splits one row of blue, green, red bytes into three 16-bit planes.
void SplitRowPlain(const std::uint8_t* row, std::int32_t begin, std::int32_t width,
                   std::int16_t* blue, std::int16_t* green, std::int16_t* red) {
  for (std::int32_t m = begin; m < width; ++m) {
    blue[m] = row[3 * m];
    green[m] = row[3 * m + 1];
    red[m] = row[3 * m + 2];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PINCHPIC_HAVE_AVX2_SPLIT 1
// The same, 16 pixels (48 bytes) at a time: three byte shuffles gather each
// channel, which is then widened to 16 bits.
__attribute__((target("avx2"))) void SplitRowAvx2(const std::uint8_t* row, std::int32_t width,
                                                  std::int16_t* blue, std::int16_t* green,
                                                  std::int16_t* red) {
  const __m128i blueA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i blueB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i blueC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i greenA = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i greenB = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i greenC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i redA = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i redB = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i redC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  std::int32_t m = 0;
  for (; m + 16 <= width; m += 16) {
    const std::uint8_t* p = row + 3 * m;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i bl =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, blueA), _mm_shuffle_epi8(b, blueB)),
                     _mm_shuffle_epi8(c, blueC));
    const __m128i gr =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, greenA), _mm_shuffle_epi8(b, greenB)),
                     _mm_shuffle_epi8(c, greenC));
    const __m128i rd =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, redA), _mm_shuffle_epi8(b, redB)),
                     _mm_shuffle_epi8(c, redC));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue + m), _mm256_cvtepu8_epi16(bl));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(green + m), _mm256_cvtepu8_epi16(gr));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(red + m), _mm256_cvtepu8_epi16(rd));
  }
  SplitRowPlain(row, m, width, blue, green, red);
}
#endif

using SplitRowFunction = void (*)(const std::uint8_t*, std::int32_t, std::int16_t*, std::int16_t*,
                                  std::int16_t*);

void SplitRowScalar(const std::uint8_t* row, std::int32_t width, std::int16_t* blue,
                    std::int16_t* green, std::int16_t* red) {
  SplitRowPlain(row, 0, width, blue, green, red);
}

std::atomic<TRowKernel> rowKernelLimit{TRowKernel::Avx512};

bool UseAvx2() {
#ifdef PINCHPIC_HAVE_AVX2_SPLIT
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && rowKernelLimit.load() != TRowKernel::Plain;
#else
  return false;
#endif
}

bool UseAvx512() {
#ifdef PINCHPIC_HAVE_AVX2_SPLIT
  static const bool supported =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return supported && rowKernelLimit.load() == TRowKernel::Avx512;
#else
  return false;
#endif
}

// The split chosen for this processor.
SplitRowFunction SplitRow() {
#ifdef PINCHPIC_HAVE_AVX2_SPLIT
  if (UseAvx2()) return SplitRowAvx2;
#endif
  return SplitRowScalar;
}

// Rows [begin, end) with weights of type Weight; planes holds three caches of
// job.planeLength entries whose tails past the line are zero.
template <typename Weight>
inline void RowsWithWeights(const RowJob& job, const Weight* weights, std::int32_t begin,
                            std::int32_t end, std::int16_t* planes) {
  const TWeightRuns& runs = *job.runs;
  const std::size_t planeLength = job.planeLength;
  std::int16_t* blue = planes;
  std::int16_t* green = planes + planeLength;
  std::int16_t* red = planes + 2 * planeLength;
  const std::size_t count = runs.size();
  const SplitRowFunction split = SplitRow();
  // The rows are read once, straight from memory, and the weighted sums keep
  // the memory idle: fetch the next row while this one is being filtered.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(job.sourceWidth);
  const std::size_t linesPerPosition = count == 0 ? 0 : (rowBytes / 64 + count) / count;
  for (std::int32_t y = begin; y < end; ++y) {
    const std::uint8_t* row = job.sourceBits + job.sourceStride * static_cast<std::size_t>(y);
    split(row, job.sourceWidth, blue, green, red);
    const std::uint8_t* next = y + 1 < end ? row + job.sourceStride : nullptr;
    std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < count; ++i) {
      if (next) {
        for (std::size_t line = i * linesPerPosition;
             line < (i + 1) * linesPerPosition && 64 * line < rowBytes; ++line)
          __builtin_prefetch(next + 64 * line);
      }
      const Weight* w = weights + runs.offset[i];
      const std::int32_t first = runs.first[i];
      const std::int16_t* b = blue + first;
      const std::int16_t* g = green + first;
      const std::int16_t* r = red + first;
      std::int32_t sumBlue = 0, sumGreen = 0, sumRed = 0;
      const std::int32_t length = runs.length[i];
      for (std::int32_t k = 0; k < length; ++k) {
        sumBlue += static_cast<std::int32_t>(w[k]) * b[k];
        sumGreen += static_cast<std::int32_t>(w[k]) * g[k];
        sumRed += static_cast<std::int32_t>(w[k]) * r[k];
      }
      const std::int32_t total = runs.total[i];
      const double reciprocal = runs.reciprocal[i];
      out[3 * i] = ChannelValueByReciprocal(sumBlue, total, reciprocal);
      out[3 * i + 1] = ChannelValueByReciprocal(sumGreen, total, reciprocal);
      out[3 * i + 2] = ChannelValueByReciprocal(sumRed, total, reciprocal);
    }
  }
}

PINCHPIC_VECTOR_CLONES
void RowsNarrow(const RowJob& job, std::int32_t begin, std::int32_t end, std::int16_t* planes) {
  RowsWithWeights(job, job.runs->narrowWeights.data(), begin, end, planes);
}

PINCHPIC_VECTOR_CLONES
void RowsWide(const RowJob& job, std::int32_t begin, std::int32_t end, std::int16_t* planes) {
  RowsWithWeights(job, job.runs->weights.data(), begin, end, planes);
}

#ifdef PINCHPIC_HAVE_AVX2_SPLIT
// ChannelValue for eight sums at once, each with its own total and reciprocal
// (every total within 1..kMaxVectorTotal): floor(sum / total) clamped to 0..255,
// which equals the truncated quotient after clamping. The double product is
// within one of the floor and the two integer checks settle it exactly; the
// products stay inside 32 bits because the quotient is clamped to -1..256 first.
__attribute__((target("avx2"))) inline void FinishEight(const std::int32_t* sums,
                                                        const std::int32_t* totals,
                                                        const double* reciprocals,
                                                        std::uint8_t* out) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums));
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals));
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

// [b g r x] from three vectors of eight partial sums.
__attribute__((target("avx2"))) inline __m128i SumThree(__m256i blue, __m256i green, __m256i red) {
  const __m256i blueGreen = _mm256_hadd_epi32(blue, green);
  const __m256i redRed = _mm256_hadd_epi32(red, red);
  const __m256i all = _mm256_hadd_epi32(blueGreen, redRed);
  return _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
}

// The three weighted sums of one position: 16 taps per multiply-add.
__attribute__((target("avx2"))) inline __m128i DotThreeAvx2(const std::int16_t* w,
                                                            const std::int16_t* blue,
                                                            const std::int16_t* green,
                                                            const std::int16_t* red,
                                                            std::int32_t length) {
  __m256i sumBlue = _mm256_setzero_si256(), sumGreen = sumBlue, sumRed = sumBlue;
  for (std::int32_t k = 0; k < length; k += 16) {
    const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    sumBlue = _mm256_add_epi32(
        sumBlue,
        _mm256_madd_epi16(wk, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + k))));
    sumGreen = _mm256_add_epi32(
        sumGreen,
        _mm256_madd_epi16(wk, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + k))));
    sumRed = _mm256_add_epi32(
        sumRed,
        _mm256_madd_epi16(wk, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + k))));
  }
  return SumThree(sumBlue, sumGreen, sumRed);
}

// GCC 12's own extract intrinsic trips -Wmaybe-uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same with 512-bit vectors: 32 taps per multiply-add.
__attribute__((target("avx512bw,avx512f,avx2"))) inline __m128i DotThreeAvx512(
    const std::int16_t* w, const std::int16_t* blue, const std::int16_t* green,
    const std::int16_t* red, std::int32_t length) {
  __m512i sumBlue = _mm512_setzero_si512(), sumGreen = sumBlue, sumRed = sumBlue;
  for (std::int32_t k = 0; k < length; k += 32) {
    const __m512i wk = _mm512_loadu_si512(w + k);
    sumBlue = _mm512_add_epi32(sumBlue, _mm512_madd_epi16(wk, _mm512_loadu_si512(blue + k)));
    sumGreen = _mm512_add_epi32(sumGreen, _mm512_madd_epi16(wk, _mm512_loadu_si512(green + k)));
    sumRed = _mm512_add_epi32(sumRed, _mm512_madd_epi16(wk, _mm512_loadu_si512(red + k)));
  }
  return SumThree(
      _mm256_add_epi32(_mm512_castsi512_si256(sumBlue), _mm512_extracti64x4_epi64(sumBlue, 1)),
      _mm256_add_epi32(_mm512_castsi512_si256(sumGreen), _mm512_extracti64x4_epi64(sumGreen, 1)),
      _mm256_add_epi32(_mm512_castsi512_si256(sumRed), _mm512_extracti64x4_epi64(sumRed, 1)));
}
#pragma GCC diagnostic pop

// Splits row y into the planes and starts fetching the next one, which the
// weighted sums then overlap: the rows are read once, straight from memory.
struct RowCursor {
  const RowJob& job;
  std::int16_t* blue;
  std::int16_t* green;
  std::int16_t* red;
  std::size_t sourceBytes;
  std::size_t linesPerPosition;
  const std::uint8_t* next = nullptr;
};

__attribute__((target("avx2"))) inline void LoadRow(RowCursor& cursor, std::int32_t y,
                                                    std::int32_t end) {
  const RowJob& job = cursor.job;
  const std::uint8_t* row = job.sourceBits + job.sourceStride * static_cast<std::size_t>(y);
  SplitRowAvx2(row, job.sourceWidth, cursor.blue, cursor.green, cursor.red);
  cursor.next = y + 1 < end ? row + job.sourceStride : nullptr;
}

__attribute__((target("avx2"))) inline void PrefetchForPosition(const RowCursor& cursor,
                                                                std::size_t i) {
  if (!cursor.next) return;
  for (std::size_t line = i * cursor.linesPerPosition;
       line < (i + 1) * cursor.linesPerPosition && 64 * line < cursor.sourceBytes; ++line)
    _mm_prefetch(reinterpret_cast<const char*>(cursor.next + 64 * line), _MM_HINT_T0);
}

// Divides a row's sums (three per position) and stores its bytes.
__attribute__((target("avx2"))) inline void FinishRow(const RowJob& job, std::int32_t y,
                                                      const std::int32_t* rowSums,
                                                      std::uint8_t* rowBytes) {
  const std::size_t channels = 3 * job.runs->size();
  std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(y);
  if (job.vectorFinish) {
    for (std::size_t m = 0; m < channels; m += 8)
      FinishEight(rowSums + m, job.channelTotals + m, job.channelReciprocals + m, rowBytes + m);
    std::memcpy(out, rowBytes, channels);
  } else {
    for (std::size_t m = 0; m < channels; ++m)
      out[m] = ChannelValue(rowSums[m], job.runs->total[m / 3]);
  }
}

RowCursor MakeCursor(const RowJob& job, std::int16_t* planes) {
  const std::size_t count = job.runs->size();
  const std::size_t sourceBytes = 3 * static_cast<std::size_t>(job.sourceWidth);
  return RowCursor{job,
                   planes,
                   planes + job.planeLength,
                   planes + 2 * job.planeLength,
                   sourceBytes,
                   count == 0 ? 0 : (sourceBytes / 64 + count) / count};
}

// The row pass with 16-bit weights: three multiply-add streams per position,
// one horizontal reduction, and the divisions of a whole row eight at a time.
// rowSums holds 3 * count + 8 entries: each position stores four lanes.
__attribute__((target("avx2"))) void RowsNarrowAvx2(const RowJob& job, std::int32_t begin,
                                                    std::int32_t end, std::int16_t* planes,
                                                    std::int32_t* rowSums, std::uint8_t* rowBytes) {
  const TWeightRuns& runs = *job.runs;
  RowCursor cursor = MakeCursor(job, planes);
  for (std::int32_t y = begin; y < end; ++y) {
    LoadRow(cursor, y, end);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      PrefetchForPosition(cursor, i);
      const std::int32_t first = runs.first[i];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rowSums + 3 * i),
                       DotThreeAvx2(runs.narrowWeights.data() + runs.offset[i], cursor.blue + first,
                                    cursor.green + first, cursor.red + first, runs.length[i]));
    }
    FinishRow(job, y, rowSums, rowBytes);
  }
}

__attribute__((target("avx512bw,avx512f,avx2"))) void RowsNarrowAvx512(
    const RowJob& job, std::int32_t begin, std::int32_t end, std::int16_t* planes,
    std::int32_t* rowSums, std::uint8_t* rowBytes) {
  const TWeightRuns& runs = *job.runs;
  RowCursor cursor = MakeCursor(job, planes);
  for (std::int32_t y = begin; y < end; ++y) {
    LoadRow(cursor, y, end);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      PrefetchForPosition(cursor, i);
      const std::int32_t first = runs.first[i];
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(rowSums + 3 * i),
          DotThreeAvx512(runs.narrowWeights.data() + runs.offset[i], cursor.blue + first,
                         cursor.green + first, cursor.red + first, runs.length[i]));
    }
    FinishRow(job, y, rowSums, rowBytes);
  }
}
#endif

// Everything one column-pass worker reads and writes. Pointers are not owned.
struct ColumnJob {
  const std::uint8_t* sourceBits;
  std::size_t sourceStride;
  std::uint8_t* targetBits;
  std::size_t targetStride;
  std::int32_t targetHeight;
  const TWeightRuns* runs;
};

// Bytes [begin, end) of every target row. All three channels of a column share
// its weights, so the bytes of a row are filtered alike, side by side.
PINCHPIC_VECTOR_CLONES
void ColumnBand(const ColumnJob& job, std::int32_t begin, std::int32_t end, std::int32_t* sums) {
  const TWeightRuns& runs = *job.runs;
  const std::size_t width = static_cast<std::size_t>(end - begin);
  for (std::int32_t j = 0; j < job.targetHeight; ++j) {
    std::fill(sums, sums + width, 0);
    const std::int32_t* w = runs.weights.data() + runs.offset[j];
    for (std::int32_t k = 0; k < runs.length[j]; ++k) {
      const std::int32_t weight = w[k];
      if (weight == 0) continue;
      const std::uint8_t* in = job.sourceBits +
                               job.sourceStride * static_cast<std::size_t>(runs.first[j] + k) +
                               static_cast<std::size_t>(begin);
      for (std::size_t x = 0; x < width; ++x) sums[x] += weight * in[x];
    }
    const std::int32_t total = runs.total[j];
    std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(j) +
                        static_cast<std::size_t>(begin);
    const double reciprocal = runs.reciprocal[j];
    for (std::size_t x = 0; x < width; ++x)
      out[x] = ChannelValueByReciprocal(sums[x], total, reciprocal);
  }
}

std::int64_t RunWork(const TWeightRuns& runs) {
  std::int64_t work = 0;
  for (std::int32_t length : runs.length) work += length;
  return work;
}

}  // namespace

void SetRowKernelLimit(TRowKernel limit) {
  rowKernelLimit.store(limit);
}

void ResampleRows(TBitmap& source, const TWeightRuns& runs, TBitmap& intermediate) {
  const std::int32_t height = intermediate.Height();
  if (height == 0 || runs.size() == 0) return;
  const std::size_t count = runs.size();
  const std::size_t planeLength = static_cast<std::size_t>(std::max(runs.extent, source.Width()));
  // Per-channel totals for the eight-at-a-time division, padded to whole groups
  // of eight (the padding lanes divide 0 by 1).
  const std::size_t channels = (3 * count + 7) / 8 * 8;
  std::vector<std::int32_t> channelTotals(channels, 1);
  std::vector<double> channelReciprocals(channels, 1.0);
  bool vectorFinish = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t total = runs.total[i];
    vectorFinish = vectorFinish && total > 0 && total <= kMaxVectorTotal;
    for (std::size_t c = 0; c < 3; ++c) {
      channelTotals[3 * i + c] = total;
      channelReciprocals[3 * i + c] = runs.reciprocal[i];
    }
  }
  const RowJob job{source.Bits(),       source.Stride(),       source.Width(),
                   intermediate.Bits(), intermediate.Stride(), &runs,
                   planeLength,         channelTotals.data(),  channelReciprocals.data(),
                   vectorFinish};
  const int workers = WorkerCountFor(RunWork(runs) * 3 * height);
  // Caches and row buffers per worker, allocated here so that workers never throw.
  const std::size_t planesPerWorker = 3 * planeLength;
  std::vector<std::int16_t> planes(planesPerWorker * static_cast<std::size_t>(workers), 0);
  const std::size_t sumsPerWorker = channels + 8;  // room for the last 4-lane store
  std::vector<std::int32_t> rowSums(sumsPerWorker * static_cast<std::size_t>(workers), 0);
  std::vector<std::uint8_t> rowBytes(sumsPerWorker * static_cast<std::size_t>(workers), 0);
  const bool narrow = !runs.narrowWeights.empty();
#ifdef PINCHPIC_HAVE_AVX2_SPLIT
  const bool useAvx2 = UseAvx2();
  const bool useAvx512 = UseAvx512();
#endif
  RunSlices(height, workers, [&](std::int32_t begin, std::int32_t end, int worker) {
    const auto w = static_cast<std::size_t>(worker);
    std::int16_t* mine = planes.data() + planesPerWorker * w;
#ifdef PINCHPIC_HAVE_AVX2_SPLIT
    if (narrow && useAvx512) {
      RowsNarrowAvx512(job, begin, end, mine, rowSums.data() + sumsPerWorker * w,
                       rowBytes.data() + sumsPerWorker * w);
      return;
    }
    if (narrow && useAvx2) {
      RowsNarrowAvx2(job, begin, end, mine, rowSums.data() + sumsPerWorker * w,
                     rowBytes.data() + sumsPerWorker * w);
      return;
    }
#endif
    if (narrow)
      RowsNarrow(job, begin, end, mine);
    else
      RowsWide(job, begin, end, mine);
  });
}

void ResampleColumns(TBitmap& intermediate, const TWeightRuns& runs, TBitmap& target) {
  const std::int32_t rowBytes = 3 * target.Width();
  if (rowBytes == 0 || runs.size() == 0) return;
  const ColumnJob job{intermediate.Bits(), intermediate.Stride(), target.Bits(),
                      target.Stride(),     target.Height(),       &runs};
  const int workers = WorkerCountFor(RunWork(runs) * rowBytes);
  std::vector<std::int32_t> sums(static_cast<std::size_t>(rowBytes));
  RunSlices(rowBytes, workers, [&](std::int32_t begin, std::int32_t end, int) {
    // Slices are disjoint, so each worker's sums live in its own part of the array.
    ColumnBand(job, begin, end, sums.data() + begin);
  });
}

}  // namespace pinchpic
