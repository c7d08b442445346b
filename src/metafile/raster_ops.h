// Raster operations: the ternary codes of bit-block transfers (pattern P,
// source S, destination D) and the binary ROP2 codes of pens and brushes,
// applied bitwise to whole pixels.
#pragma once

#include <cstdint>

namespace pinchpic::metafile {

// The result of ternary code `rop` (bit P*4 + S*2 + D of the code gives the
// result bit for that combination), worked out on every bit of the pixels.
constexpr std::uint32_t ApplyRop3(std::uint8_t rop, std::uint32_t p, std::uint32_t s,
                                  std::uint32_t d) {
  std::uint32_t result = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (rop >> i & 1) result |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return result;
}

// The ternary code that does what ROP2 code `rop2` (1..16) does with the pen or
// brush as pattern: its truth table is code - 1, indexed by P*2 + D.
constexpr std::uint8_t Rop2ToRop3(int rop2) {
  const unsigned table = static_cast<unsigned>(rop2 - 1) & 15;
  std::uint8_t out = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned p = i >> 2 & 1, d = i & 1;
    if (table >> (p * 2 + d) & 1) out = static_cast<std::uint8_t>(out | 1u << i);
  }
  return out;
}

static_assert(Rop2ToRop3(13) == 0xF0);  // R2_COPYPEN is PATCOPY
static_assert(Rop2ToRop3(7) == 0x5A);   // R2_XORPEN is PATINVERT
static_assert(Rop2ToRop3(6) == 0x55);   // R2_NOT is DSTINVERT

}  // namespace pinchpic::metafile
