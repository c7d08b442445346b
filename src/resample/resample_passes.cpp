#include "resample/resample_passes.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "resample/parallel.h"
#include "resample/resample_reference.h"
#include "resample/row_pass.h"
#include "resample/vector_clones.h"  // the column pass's loop is cloned for AVX2

namespace pinchpic {

namespace {

using row_pass::RowJob;
using row_pass::RowScratch;

std::atomic<TRowKernel> rowKernelLimit{TRowKernel::Avx512Vnni};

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

// Rows go out in small slices, so that a worker paused by other load on the
// machine does not hold up the pass.
constexpr int kRowSlicesPerWorker = 16;

std::int64_t RunWork(const TWeightRuns& runs) {
  std::int64_t work = 0;
  for (std::int32_t length : runs.length) work += length;
  return work;
}

}  // namespace

void SetRowKernelLimit(TRowKernel limit) {
  rowKernelLimit.store(limit);
}

TPixelRows RowsOf(TBitmap& bitmap) {
  return {bitmap.Bits(), bitmap.Stride(), bitmap.Width(), bitmap.Height()};
}

void ResampleRows(const TPixelRows& source, const TWeightRuns& runs,
                  const TPixelRows& intermediate) {
  const std::int32_t height = intermediate.height;
  if (height == 0 || runs.size() == 0) return;
  const std::size_t count = runs.size();
  const std::size_t planeLength = static_cast<std::size_t>(std::max(runs.extent, source.width));
  // Per-channel totals for the eight-at-a-time division, padded to whole groups
  // of eight (the padding lanes divide 0 by 1).
  const std::size_t channels = (3 * count + 7) / 8 * 8;
  std::vector<std::int32_t> channelTotals(channels, 1);
  std::vector<double> channelReciprocals(channels, 1.0);
  bool vectorFinish = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t total = runs.total[i];
    vectorFinish = vectorFinish && total > 0 && total <= row_pass::kMaxVectorTotal;
    for (std::size_t c = 0; c < 3; ++c) {
      channelTotals[3 * i + c] = total;
      channelReciprocals[3 * i + c] = runs.reciprocal[i];
    }
  }
  const RowJob job{source.bits,       source.stride,        source.width,
                   intermediate.bits, intermediate.stride,  &runs,
                   planeLength,       channelTotals.data(), channelReciprocals.data(),
                   vectorFinish};

  const int workers = WorkerCountFor(RunWork(runs) * 3 * height);
  // Scratch per worker, allocated and zeroed here so that workers never throw.
  const std::size_t planesPerWorker = 3 * planeLength;
  const std::size_t sumsPerWorker = channels + 8;  // room for the last 4-lane store
  std::vector<std::int16_t> planes(planesPerWorker * static_cast<std::size_t>(workers), 0);
  std::vector<std::int32_t> sums(sumsPerWorker * static_cast<std::size_t>(workers), 0);
  std::vector<std::uint8_t> bytes(sumsPerWorker * static_cast<std::size_t>(workers), 0);

  const TRowKernel limit = rowKernelLimit.load();
  const bool narrow = !runs.narrowWeights.empty();
  const bool useBytes = !runs.byteWeights.empty();
  const bool vnni = limit == TRowKernel::Avx512Vnni && row_pass::HaveAvx512Vnni();
  const bool avx512 = narrow && limit <= TRowKernel::Avx512 && row_pass::HaveAvx512();
  const bool avx2 = narrow && limit != TRowKernel::Plain && row_pass::HaveAvx2();
  RunSlices(
      height, workers,
      [&](std::int32_t begin, std::int32_t end, int worker) {
        const auto w = static_cast<std::size_t>(worker);
        const RowScratch scratch{planes.data() + planesPerWorker * w,
                                 sums.data() + sumsPerWorker * w, bytes.data() + sumsPerWorker * w};
        if (avx512)
          row_pass::RowsAvx512(job, begin, end, scratch, useBytes, vnni);
        else if (avx2)
          row_pass::RowsAvx2(job, begin, end, scratch, useBytes);
        else
          row_pass::RowsPlain(job, begin, end, scratch);
      },
      kRowSlicesPerWorker);
}

void ResampleColumns(const TPixelRows& intermediate, const TWeightRuns& runs,
                     const TPixelRows& target) {
  const std::int32_t rowBytes = 3 * target.width;
  if (rowBytes == 0 || runs.size() == 0) return;
  const ColumnJob job{intermediate.bits, intermediate.stride, target.bits,
                      target.stride,     target.height,       &runs};
  const int workers = WorkerCountFor(RunWork(runs) * rowBytes);
  std::vector<std::int32_t> sums(static_cast<std::size_t>(rowBytes));
  RunSlices(rowBytes, workers, [&](std::int32_t begin, std::int32_t end, int) {
    // Slices are disjoint, so each worker's sums live in its own part of the array.
    ColumnBand(job, begin, end, sums.data() + begin);
  });
}

}  // namespace pinchpic
