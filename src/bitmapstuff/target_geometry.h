// The size of the reduced copy, derived from the "Maximum" setting.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"
#include "platform/types.h"

namespace pinchpic {

// x * y / z with a 64-bit product, rounded to the nearest integer with halves
// away from zero (the Win32 rule); -1 when z is 0 or the result does not fit
// 32 bits.
std::int32_t MulDiv(std::int32_t x, std::int32_t y, std::int32_t z);

// The target rectangle (0, 0, width, height) for the reduced copy: when maximum
// is not 0 and both sides are at least maximum, the longer side becomes maximum
// (the height for squares) and the other follows by MulDiv; otherwise the size
// is kept. An empty result grows by one on every side, so its right and bottom
// (the size used) are one larger than computed.
TRect TargetRect(TBitmap& bitmap, std::int32_t maximum);
// The same for a picture of width x height.
TRect TargetRect(std::int32_t width, std::int32_t height, std::int32_t maximum);

}  // namespace pinchpic
