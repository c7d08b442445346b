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

TRowPassPlan::TRowPassPlan(std::int32_t sourceWidth, const TWeightRuns& runs)
    : m_runs(runs),
      m_sourceWidth(sourceWidth),
      m_planeLength(static_cast<std::size_t>(std::max(runs.extent, sourceWidth))) {
  const std::size_t count = runs.size();
  // Per-channel totals for the eight-at-a-time division, padded to whole groups
  // of eight (the padding lanes divide 0 by 1).
  const std::size_t channels = (3 * count + 7) / 8 * 8;
  m_channelTotals.assign(channels, 1);
  m_channelReciprocals.assign(channels, 1.0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t total = runs.total[i];
    m_vectorFinish = m_vectorFinish && total > 0 && total <= row_pass::kMaxVectorTotal;
    for (std::size_t c = 0; c < 3; ++c) {
      m_channelTotals[3 * i + c] = total;
      m_channelReciprocals[3 * i + c] = runs.reciprocal[i];
    }
  }
  m_sumsPerWorker = channels + 8;  // room for the last 4-lane store
  const TRowKernel limit = rowKernelLimit.load();
  const bool narrow = !runs.narrowWeights.empty();
  m_useBytes = !runs.byteWeights.empty();
  m_vnni = limit == TRowKernel::Avx512Vnni && row_pass::HaveAvx512Vnni();
  m_avx512 = narrow && limit <= TRowKernel::Avx512 && row_pass::HaveAvx512();
  m_avx2 = narrow && limit != TRowKernel::Plain && row_pass::HaveAvx2();
}

TRowPassPlan::Scratch::Scratch(const TRowPassPlan& plan)
    : planes(3 * plan.m_planeLength, 0),
      sums(plan.m_sumsPerWorker, 0),
      bytes(plan.m_sumsPerWorker, 0) {}

void TRowPassPlan::Run(const TPixelRows& source, const TPixelRows& intermediate, std::int32_t begin,
                       std::int32_t end, Scratch& scratch) const {
  const RowJob job{source.bits,       source.stride,          m_sourceWidth,
                   intermediate.bits, intermediate.stride,    &m_runs,
                   m_planeLength,     m_channelTotals.data(), m_channelReciprocals.data(),
                   m_vectorFinish};
  const RowScratch rows{scratch.planes.data(), scratch.sums.data(), scratch.bytes.data()};
  if (m_avx512)
    row_pass::RowsAvx512(job, begin, end, rows, m_useBytes, m_vnni);
  else if (m_avx2)
    row_pass::RowsAvx2(job, begin, end, rows, m_useBytes);
  else
    row_pass::RowsPlain(job, begin, end, rows);
}

void ResampleRows(const TPixelRows& source, const TWeightRuns& runs,
                  const TPixelRows& intermediate) {
  const std::int32_t height = intermediate.height;
  if (height == 0 || runs.size() == 0) return;
  const TRowPassPlan plan(source.width, runs);
  const int workers = WorkerCountFor(RunWork(runs) * 3 * height);
  // Scratch per worker, allocated and zeroed here so that workers never throw.
  std::vector<TRowPassPlan::Scratch> scratch;
  scratch.reserve(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) scratch.emplace_back(plan);
  RunSlices(
      height, workers,
      [&](std::int32_t begin, std::int32_t end, int worker) {
        plan.Run(source, intermediate, begin, end, scratch[static_cast<std::size_t>(worker)]);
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
