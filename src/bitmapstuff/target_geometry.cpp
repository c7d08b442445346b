/*
 * Sizes the reduced copy. Both TargetRect overloads end in the one taking width and height, which
 * scales the shorter side with MulDiv using Win32-style rounding.
 */
#include "bitmapstuff/target_geometry.h"

#include <cstdlib>
#include <limits>

namespace pinchpic {

std::int32_t MulDiv(std::int32_t x, std::int32_t y, std::int32_t z) {
  if (z == 0) return -1;
  const std::int64_t product = std::int64_t{x} * y;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(product));
  const std::uint64_t divisor = static_cast<std::uint64_t>(std::llabs(std::int64_t{z}));
  std::uint64_t quotient = magnitude / divisor;
  // Example: for 5 * 3 / 2 the magnitude is 15 and the divisor 2, giving quotient 7 and remainder
  // 1. Since 2 * 1 >= 2 the result is 8, or -8 when one argument is negative.
  if (2 * (magnitude % divisor) >= divisor) ++quotient;  // halves away from zero
  const bool negative = (product < 0) != (z < 0);
  const std::int64_t result =
      negative ? -static_cast<std::int64_t>(quotient) : static_cast<std::int64_t>(quotient);
  if (result > std::numeric_limits<std::int32_t>::max() ||
      result < std::numeric_limits<std::int32_t>::min())
    return -1;
  return static_cast<std::int32_t>(result);
}

TRect TargetRect(TBitmap& bitmap, std::int32_t maximum) {
  return TargetRect(bitmap.Width(), bitmap.Height(), maximum);
}

TRect TargetRect(std::int32_t width, std::int32_t height, std::int32_t maximum) {
  TRect rect{0, 0, width, height};
  if (maximum != 0 && width >= maximum && height >= maximum) {
    if (width > height) {
      rect.right = maximum;
      // Example: 4000 x 3000 with maximum 800 gives 800 x MulDiv(800, 3000, 4000) = 800 x 600.
      rect.bottom = MulDiv(maximum, height, width);
    } else {
      rect.bottom = maximum;
      rect.right = MulDiv(maximum, width, height);
    }
  }
  if (rect.IsEmpty()) rect = TRect{rect.left - 1, rect.top - 1, rect.right + 1, rect.bottom + 1};
  return rect;
}

}  // namespace pinchpic
