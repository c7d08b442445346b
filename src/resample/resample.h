// The two-pass resampler: scales a working bitmap to any size with one of the
// kernels of filters.h. The first pass changes the width (source rows into an
// intermediate bitmap), the second the height (intermediate columns into the
// target); weights are integers in units of 1/256 (contributors.h).
#pragma once

#include <cstdint>

#include "platform/bitmap.h"
#include "resample/contributors.h"
#include "resample/filters.h"

namespace pinchpic {

// Resamples source into target at newWidth x newHeight. radius 0 selects the
// filter's FilterSupportRadius. The target drops its image and becomes a 24-bit
// bitmap of the new size (white; left so when any size is 0); the source is
// converted to 24 bits in place and otherwise left unchanged. A negative size
// raises the bitmap layer's "Invalid bitmap size"; allocation failures raise
// EOutOfMemory. Separate threads may resample separate bitmaps at once.
void ResampleImage(std::int32_t newWidth, std::int32_t newHeight, ResamplingFilterKind filter,
                   float radius, TBitmap& source, TBitmap& target);

// The worker behind ResampleImage: both bitmaps 24-bit, the target already
// sized. Does nothing when either bitmap has no pixels.
void ResampleTwoPass(TFilterFunction kernel, TBitmap& source, TBitmap& target, float radius);

}  // namespace pinchpic
