#include "resample/resample_passes.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
};

// Splits one row of blue, green, red bytes into three 16-bit planes.
PINCHPIC_VECTOR_CLONES
void SplitRow(const std::uint8_t* row, std::int32_t width, std::int16_t* blue, std::int16_t* green,
              std::int16_t* red) {
  for (std::int32_t m = 0; m < width; ++m) {
    blue[m] = row[3 * m];
    green[m] = row[3 * m + 1];
    red[m] = row[3 * m + 2];
  }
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
  for (std::int32_t y = begin; y < end; ++y) {
    SplitRow(job.sourceBits + job.sourceStride * static_cast<std::size_t>(y), job.sourceWidth, blue,
             green, red);
    std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < count; ++i) {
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
      out[3 * i] = ChannelValue(sumBlue, total);
      out[3 * i + 1] = ChannelValue(sumGreen, total);
      out[3 * i + 2] = ChannelValue(sumRed, total);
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
    for (std::size_t x = 0; x < width; ++x) out[x] = ChannelValue(sums[x], total);
  }
}

std::int64_t RunWork(const TWeightRuns& runs) {
  std::int64_t work = 0;
  for (std::int32_t length : runs.length) work += length;
  return work;
}

}  // namespace

void ResampleRows(TBitmap& source, const TWeightRuns& runs, TBitmap& intermediate) {
  const std::int32_t height = intermediate.Height();
  if (height == 0 || runs.size() == 0) return;
  const std::size_t planeLength = static_cast<std::size_t>(std::max(runs.extent, source.Width()));
  const RowJob job{source.Bits(),         source.Stride(), source.Width(), intermediate.Bits(),
                   intermediate.Stride(), &runs,           planeLength};
  const int workers = WorkerCountFor(RunWork(runs) * 3 * height);
  // One set of caches per worker, allocated here so that workers never throw.
  const std::size_t planesPerWorker = 3 * planeLength;
  std::vector<std::int16_t> planes(planesPerWorker * static_cast<std::size_t>(workers), 0);
  const bool narrow = !runs.narrowWeights.empty();
  RunSlices(height, workers, [&](std::int32_t begin, std::int32_t end, int worker) {
    std::int16_t* mine = planes.data() + planesPerWorker * static_cast<std::size_t>(worker);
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
