// The fast passes: the same arithmetic as the reference passes
// (resample_reference.h), over dense weight runs, with line caches laid out for
// vector loads and the work split over the available cores. Both bitmaps are
// 24-bit and sized by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"
#include "resample/weight_runs.h"

namespace pinchpic {

// Rows of 24-bit pixels in memory: a bitmap's, or the intermediate image's.
// bits is not owned.
struct TPixelRows {
  std::uint8_t* bits;
  std::size_t stride;
  std::int32_t width, height;
};
TPixelRows RowsOf(TBitmap& bitmap);

// Source rows into intermediate rows; runs built with padding kRowRunPadding.
void ResampleRows(const TPixelRows& source, const TWeightRuns& runs,
                  const TPixelRows& intermediate);
// The row pass prepared once for a set of runs and a source width: the
// per-channel division tables and the implementation the processor runs.
// Source rows may then be handed over in any groups, one row at a time
// included; every row gives the same bytes as in ResampleRows.
class TRowPassPlan {
 public:
  // The runs must outlive the plan.
  TRowPassPlan(std::int32_t sourceWidth, const TWeightRuns& runs);

  // One worker's zeroed scratch memory; a worker reuses its own from row to row.
  struct Scratch {
    explicit Scratch(const TRowPassPlan& plan);
    std::vector<std::int16_t> planes;
    std::vector<std::int32_t> sums;
    std::vector<std::uint8_t> bytes;
  };

  // Intermediate rows [begin, end) from the source rows of the same indices.
  void Run(const TPixelRows& source, const TPixelRows& intermediate, std::int32_t begin,
           std::int32_t end, Scratch& scratch) const;

 private:
  const TWeightRuns& m_runs;
  std::int32_t m_sourceWidth;
  std::size_t m_planeLength;  // entries per channel cache: covers the line and every run
  std::vector<std::int32_t> m_channelTotals;
  std::vector<double> m_channelReciprocals;
  std::size_t m_sumsPerWorker = 0;
  bool m_vectorFinish = true;
  bool m_useBytes = false, m_vnni = false, m_avx512 = false, m_avx2 = false;
};

// Intermediate columns into target columns; runs built with padding 1.
void ResampleColumns(const TPixelRows& intermediate, const TWeightRuns& runs,
                     const TPixelRows& target);

// The row pass's implementations, best first. Normally the best one the
// processor supports runs; tests cap it to compare every one with the
// reference.
enum class TRowKernel { Avx512Vnni, Avx512, Avx2, Plain };
void SetRowKernelLimit(TRowKernel limit);

// Run padding the row pass expects (one 512-bit vector of 16-bit lanes).
inline constexpr std::int32_t kRowRunPadding = 32;

}  // namespace pinchpic
