// The fast passes: the same arithmetic as the reference passes
// (resample_reference.h), over dense weight runs, with line caches laid out for
// vector loads and the work split over the available cores. Both bitmaps are
// 24-bit and sized by the caller.
#pragma once

#include "platform/bitmap.h"
#include "resample/weight_runs.h"

namespace pinchpic {

// Source rows into intermediate rows; runs built with padding kRowRunPadding.
void ResampleRows(TBitmap& source, const TWeightRuns& runs, TBitmap& intermediate);
// Intermediate columns into target columns; runs built with padding 1.
void ResampleColumns(TBitmap& intermediate, const TWeightRuns& runs, TBitmap& target);

// Run padding the row pass expects (one vector of 16-bit lanes).
inline constexpr std::int32_t kRowRunPadding = 16;

}  // namespace pinchpic
