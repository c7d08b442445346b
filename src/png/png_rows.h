// Row geometry and the conversions between PNG rows and the image buffer.
// The buffer keeps packed indices (1, 4 or 8 bits; 2-bit samples as 4-bit ones),
// 8-bit grey, or blue-green-red bytes, plus an alpha plane; 16-bit samples keep
// their high byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pinchpic {

// Bytes of a row of n pixels without its filter byte.
std::size_t RowByteCount(std::uint8_t colorType, std::uint8_t bitDepth, std::uint64_t pixels);
// Bytes per complete pixel (1 for bit depths below 8): the filters' left distance.
unsigned FilterStep(std::uint8_t colorType, std::uint8_t bitDepth);

// The seven Adam7 passes.
struct Adam7Pass {
  unsigned startRow, startColumn, rowStep, columnStep;
};
inline constexpr std::array<Adam7Pass, 7> kAdam7Passes = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};
// Pixels of one pass row for an image of the given width.
inline std::uint32_t PassWidth(const Adam7Pass& pass, std::uint32_t width) {
  return width > pass.startColumn
             ? (width - pass.startColumn + pass.columnStep - 1) / pass.columnStep
             : 0;
}

// Where converted pixels go (or come from): buffer row, alpha row (null without
// alpha) and the columns startColumn, startColumn + columnStep, ...
struct BufferRowTarget {
  std::uint8_t* dib;
  std::uint8_t* alpha;
  std::uint32_t startColumn;
  std::uint32_t columnStep;
};

// Stores `pixels` pixels of an unfiltered PNG row into the buffer. Colour samples
// of types 2 and 6 pass through gamma; grey and alpha do not.
void DecodeRowToBuffer(std::uint8_t colorType, std::uint8_t bitDepth, const std::uint8_t* src,
                       std::uint32_t pixels, const BufferRowTarget& target,
                       const std::array<std::uint8_t, 256>& gamma);

// Builds an unfiltered PNG row of `pixels` pixels from the buffer. The bit depth is
// the one written (never 2: those images are written with 4). Colour samples of
// types 2 and 6 pass through gamma; 16-bit samples get a zero low byte.
void EncodeRowFromBuffer(std::uint8_t colorType, std::uint8_t bitDepth, const std::uint8_t* dib,
                         const std::uint8_t* alpha, std::uint32_t startColumn,
                         std::uint32_t columnStep, std::uint32_t pixels, std::uint8_t* dst,
                         const std::array<std::uint8_t, 256>& gamma);

}  // namespace pinchpic
