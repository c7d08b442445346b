// Logical palettes: up to 256 (red, green, blue, flags) entries. An empty
// palette stands for "no palette". Also the two stock palettes and the
// nearest-entry search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace pinchpic {

struct TPaletteEntry {
  std::uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
  friend constexpr bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

inline constexpr std::uint8_t PC_RESERVED = 0x01;
inline constexpr std::uint8_t PC_EXPLICIT = 0x02;
inline constexpr std::uint8_t PC_NOCOLLAPSE = 0x04;

using TPalette = std::vector<TPaletteEntry>;

// The 20 static colours of the stock default palette, in order.
const std::array<TPaletteEntry, 20>& StaticColors();
// The stock default palette (the 20 static colours).
TPalette DefaultPalette();
// The halftone palette: the 20 static colours around a 6x6x6 cube (levels 0, 51, ..., 255),
// padded with greys to 256 entries.
TPalette HalftonePalette();
// The 16-colour VGA palette used for new 4-bit bitmaps.
TPalette VgaPalette();

// Index of the entry with the smallest squared RGB distance to colour; the lowest
// index wins ties, so an exact match always wins. -1 for an empty palette.
int NearestPaletteIndex(const TPalette& palette, TColor colour);

inline TColor EntryColor(const TPaletteEntry& e) {
  return RGB(e.peRed, e.peGreen, e.peBlue);
}
inline TPaletteEntry ColorEntry(TColor c, std::uint8_t flags = 0) {
  return TPaletteEntry{GetRValue(c), GetGValue(c), GetBValue(c), flags};
}

}  // namespace pinchpic
