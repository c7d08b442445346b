/*
 * Builds a new 24-bit bitmap showing the copy as an Exif orientation of 2 to 8 asks, and returns
 * the copy itself for any other value. Each target pixel gets its source coordinate from the
 * switch, and its three bytes are copied from there. For 5 to 8 the target's sides are the
 * source's swapped.
 */
#include "app/upright.h"

#include <cstring>

#include "platform/bitmap.h"

namespace pinchpic {

std::unique_ptr<TBitmap> Upright(std::unique_ptr<TBitmap> copy, int orientation) {
  if (orientation < 2 || orientation > 8) return copy;
  if (copy->PixelFormat() != pf24bit) copy->SetPixelFormat(pf24bit);
  const int w = copy->Width(), h = copy->Height();
  const bool swapped = orientation >= 5;
  auto turned = std::make_unique<TBitmap>();
  turned->SetPixelFormat(pf24bit);
  turned->SetSize(swapped ? h : w, swapped ? w : h);
  const int tw = turned->Width(), th = turned->Height();
  for (int y = 0; y < th; ++y) {
    std::uint8_t* out = turned->ScanLine(y);
    for (int x = 0; x < tw; ++x, out += 3) {
      // The source pixel of (x, y) in the shown picture.
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          // Example: a 4 x 3 source gives a 3 x 4 target, and target pixel (0, 0) comes from (0,
          // 2), the source's bottom-left pixel.
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(out, copy->ScanLine(sy) + 3 * static_cast<std::size_t>(sx), 3);
    }
  }
  return turned;
}

}  // namespace pinchpic
