// BMP reading (OS/2 core and Windows info headers v3/v4/v5, 1/4/8/16/24/32 bits,
// RLE4/RLE8, bit fields, top-down rows) and 24-bit BMP writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pinchpic {

class TBitmap;
class TStream;
class TRowSink;

inline constexpr const char* kBmpInvalid = "Bitmap image is not valid";

// Reads a BMP file (file header + DIB) from the stream's position into bitmap.
// Indexed files give 1/4/8-bit bitmaps with their colour table; every other
// depth gives a 24-bit bitmap (the alpha of 32-bit files is ignored).
// Bad files raise EInvalidGraphic("Bitmap image is not valid").
//
// With a row sink, uncompressed files of at least one pixel give their rows
// to it instead (in file order, so bottom-up files give the last row first),
// converted to 24 bits as the bitmap's own conversion would; the bitmap then
// keeps its pixel format and palette but no pixels (0 x 0). Answers whether
// the rows went to the sink.
bool ReadBmp(TStream& stream, TBitmap& bitmap, TRowSink* sink = nullptr);

struct DibOptions {
  // Offset of the pixel bits from the start of the DIB; 0 means "right after
  // the header, masks and colour table".
  std::size_t bitsOffset = 0;
  // Icons store the XOR image and the AND mask with a doubled height.
  bool halfHeight = false;
  // Where uncompressed rows go instead of the bitmap (see ReadBmp); not owned.
  TRowSink* sink = nullptr;
};

// Decodes a DIB (info header onwards) held in memory. Answers whether the
// rows went to options.sink.
bool DecodeDib(std::span<const std::uint8_t> dib, TBitmap& bitmap, const DibOptions& options = {});

// Writes bitmap as a 24-bit BMP: 14 + 40-byte headers, bottom-up rows, no colour
// table, 3780 pixels per metre (96 dpi). Other pixel formats are converted on the fly.
void WriteBmp24(TStream& stream, TBitmap& bitmap);

}  // namespace pinchpic
