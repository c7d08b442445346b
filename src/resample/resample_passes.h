// The fast passes: the same arithmetic as the reference passes
// (resample_reference.h), over dense weight runs, with line caches laid out for
// vector loads and the work split over the available cores. Both bitmaps are
// 24-bit and sized by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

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
