// BMP reading (OS/2 core and Windows info headers v3/v4/v5, 1/4/8/16/24/32 bits,
// RLE4/RLE8, bit fields, top-down rows) and 24-bit BMP writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pinchpic {

class TBitmap;
class TStream;

inline constexpr const char* kBmpInvalid = "Bitmap image is not valid";

// Reads a BMP file (file header + DIB) from the stream's position into bitmap.
// Indexed files give 1/4/8-bit bitmaps with their colour table; every other
// depth gives a 24-bit bitmap (the alpha of 32-bit files is ignored).
// Bad files raise EInvalidGraphic("Bitmap image is not valid").
void ReadBmp(TStream& stream, TBitmap& bitmap);

struct DibOptions {
  // Offset of the pixel bits from the start of the DIB; 0 means "right after
  // the header, masks and colour table".
  std::size_t bitsOffset = 0;
  // Icons store the XOR image and the AND mask with a doubled height.
  bool halfHeight = false;
};

// Decodes a DIB (info header onwards) held in memory.
void DecodeDib(std::span<const std::uint8_t> dib, TBitmap& bitmap, const DibOptions& options = {});

// Writes bitmap as a 24-bit BMP: 14 + 40-byte headers, bottom-up rows, no colour
// table, 3780 pixels per metre (96 dpi). Other pixel formats are converted on the fly.
void WriteBmp24(TStream& stream, TBitmap& bitmap);

}  // namespace pinchpic
