// Colour lookups: each finds the palette entry for one true colour. The
// reduction and the dithered rendering ask one of these per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/palette.h"

namespace pinchpic {

class TColorLookup {
 public:
  virtual ~TColorLookup() = default;
  // Number of palette entries the lookup can return; 0 means it has no colours.
  int Colors() const { return m_colors; }
  // The palette index for (R, G, B); (r, g, b) receive that entry's colour.
  virtual int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                           std::uint8_t& g, std::uint8_t& b) = 0;

 protected:
  int m_colors = 0;
};

// The nearest entry of a palette: the same answer as NearestPaletteIndex (smallest
// squared distance, lowest index on ties), found fast. The colour cube is cut
// into 32 x 32 x 32 cells; for each cell the entries that can be nearest to
// some colour in it are listed once, when the cell is first asked for, closest
// to the cell first, and a lookup measures them until the rest are too far.
class TSlowColorLookup : public TColorLookup {
 public:
  // Keeps a copy of the palette's first 256 entries.
  explicit TSlowColorLookup(const TPalette& palette);
  int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
                   std::uint8_t& b) override;

 private:
  static constexpr int kCellBits = 5;  // cells per channel: 2^5
  static constexpr int kCellShift = 8 - kCellBits;
  void BuildCell(std::uint32_t cell);

  TPalette m_palette;
  // Per cell: first candidate in m_candidates, or -1 while not built; the
  // candidate list of a cell ends where the next built one starts (m_cellEnd).
  std::vector<std::int32_t> m_cellStart;
  std::vector<std::int32_t> m_cellEnd;
  struct Candidate {
    std::int32_t boxDistance;  // smallest squared distance from the entry to the cell
    std::int32_t index;
  };
  std::vector<Candidate> m_candidates;
  std::uint32_t m_lastColour = 0xFFFFFFFF;
  int m_lastIndex = 0;
};

// The 216-colour cube: level = (value + 3) div 51 per channel, index 36r + 6g + b.
class TNetscapeColorLookup : public TColorLookup {
 public:
  TNetscapeColorLookup() { m_colors = 216; }
  int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
                   std::uint8_t& b) override;
};

// 256 grays: (77 R + 150 G + 29 B) >> 8.
class TGrayScaleLookup : public TColorLookup {
 public:
  TGrayScaleLookup() { m_colors = 256; }
  int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
                   std::uint8_t& b) override;
};

// Black (0) or white (1): white when 77 R + 150 G + 29 B is above 32512.
class TMonochromeLookup : public TColorLookup {
 public:
  TMonochromeLookup() { m_colors = 2; }
  int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
                   std::uint8_t& b) override;
};

// The palettes that go with the arithmetic lookups.
TPalette ColorCubePalette();  // 216 entries, 36r + 6g + b = (51r, 51g, 51b), flags 0
TPalette GrayRampPalette();   // 256 grays, PC_NOCOLLAPSE

}  // namespace pinchpic
