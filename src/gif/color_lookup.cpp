/*
 * Finds a palette entry for a true colour in four ways: a pruned nearest-entry search over any
 * palette, and three arithmetic mappings, two of which match the palettes built at the end. The
 * nearest search cuts the cube into cells 8 values wide per channel. It lists each cell's
 * candidates into one shared vector the first time the cell is asked for. It remembers the last
 * colour, so a run of equal pixels costs one comparison.
 */
#include "gif/color_lookup.h"

#include <algorithm>
#include <cstdlib>

namespace pinchpic {

TSlowColorLookup::TSlowColorLookup(const TPalette& palette)
    : m_palette(palette.begin(), palette.begin() + std::min<std::size_t>(palette.size(), 256)),
      m_cellStart(std::size_t{1} << (3 * kCellBits), -1),
      m_cellEnd(std::size_t{1} << (3 * kCellBits), 0) {
  // Colors() counts the kept entries, so an empty palette makes NearestIndex answer index 0 with
  // black.
  m_colors = static_cast<int>(m_palette.size());
}

void TSlowColorLookup::BuildCell(std::uint32_t cell) {
  // The cell's box per channel: [lo, lo + 2^shift - 1].
  const int span = (1 << kCellShift) - 1;
  // Unpacks the 15-bit cell number, red in the top five bits: colour (200, 10, 255) lies in cell
  // 25<<10 | 1<<5 | 31 = 25663, and lo is {200, 8, 248}.
  const int lo[3] = {static_cast<int>(cell >> (2 * kCellBits)) << kCellShift,
                     static_cast<int>((cell >> kCellBits) & ((1 << kCellBits) - 1)) << kCellShift,
                     static_cast<int>(cell & ((1 << kCellBits) - 1)) << kCellShift};
  // An entry can be nearest to a colour in the box only when its smallest
  // distance to the box is not above the smallest largest distance of any entry.
  std::vector<int> nearest(m_palette.size());
  // Ends as the smallest worst-case squared distance from any entry to the box's farthest corner;
  // one entry is at least that close to every colour in the box.
  int bestFarthest = -1;
  for (std::size_t i = 0; i < m_palette.size(); ++i) {
    const int v[3] = {m_palette[i].peRed, m_palette[i].peGreen, m_palette[i].peBlue};
    int dmin = 0, dmax = 0;
    for (int c = 0; c < 3; ++c) {
      const int below = lo[c] - v[c], above = v[c] - (lo[c] + span);
      // Per channel, the gap from the value to the box, 0 when inside; the squared gaps add up to
      // a lower bound on the distance to any colour in the cell.
      const int outside = below > 0 ? below : above > 0 ? above : 0;
      dmin += outside * outside;
      const int far = std::max(std::abs(v[c] - lo[c]), std::abs(v[c] - (lo[c] + span)));
      dmax += far * far;
    }
    nearest[i] = dmin;
    if (bestFarthest < 0 || dmax < bestFarthest) bestFarthest = dmax;
  }
  const auto first = static_cast<std::int32_t>(m_candidates.size());
  for (std::size_t i = 0; i < m_palette.size(); ++i)
    if (nearest[i] <= bestFarthest)
      m_candidates.push_back(Candidate{nearest[i], static_cast<std::int32_t>(i)});
  // Closest to the box first; equal distances keep index order.
  std::stable_sort(
      m_candidates.begin() + first, m_candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.boxDistance < b.boxDistance; });
  m_cellStart[cell] = first;
  m_cellEnd[cell] = static_cast<std::int32_t>(m_candidates.size());
}

int TSlowColorLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                   std::uint8_t& g, std::uint8_t& b) {
  if (m_colors == 0) {
    r = g = b = 0;
    return 0;
  }
  const std::uint32_t colour = std::uint32_t{R} | std::uint32_t{G} << 8 | std::uint32_t{B} << 16;
  // m_lastColour starts at 0xFFFFFFFF, which no packed 24-bit colour equals, so the first call
  // always searches.
  if (colour != m_lastColour) {
    const std::uint32_t cell = std::uint32_t{R} >> kCellShift << (2 * kCellBits) |
                               std::uint32_t{G} >> kCellShift << kCellBits |
                               std::uint32_t{B} >> kCellShift;
    if (m_cellStart[cell] < 0) BuildCell(cell);
    // No entry is nearer to the colour than to its cell: once the cell distance
    // passes the best distance found, the rest cannot win (an equal one can
    // still tie, and the lowest index wins a tie).
    int best = -1, bestDistance = 0;
    for (std::int32_t k = m_cellStart[cell]; k < m_cellEnd[cell]; ++k) {
      const Candidate& c = m_candidates[static_cast<std::size_t>(k)];
      // boxDistance is a lower bound and the list is sorted by it, so once it passes the best
      // distance no later candidate can be nearer or tie; equal distances are settled by index,
      // because the list is not in index order.
      if (best >= 0 && c.boxDistance > bestDistance) break;
      const TPaletteEntry& e = m_palette[static_cast<std::size_t>(c.index)];
      const int dr = e.peRed - R, dg = e.peGreen - G, db = e.peBlue - B;
      const int d = dr * dr + dg * dg + db * db;
      if (best < 0 || d < bestDistance || (d == bestDistance && c.index < best)) {
        best = c.index;
        bestDistance = d;
      }
    }
    m_lastColour = colour;
    m_lastIndex = best;
  }
  // m_lastIndex cannot be -1 here: the entry with the smallest worst-case distance always passes
  // the filter, so a built cell has at least one candidate.
  const TPaletteEntry& e = m_palette[static_cast<std::size_t>(m_lastIndex)];
  r = e.peRed;
  g = e.peGreen;
  b = e.peBlue;
  return m_lastIndex;
}

int TNetscapeColorLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B,
                                       std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  // Levels run 0..5: (200, 100, 0) gives levels 3, 2, 0, colour (153, 102, 0) and index 108 + 12 +
  // 0 = 120; 255 gives level 5, so the index stays in 0..215.
  const int lr = (R + 3) / 51, lg = (G + 3) / 51, lb = (B + 3) / 51;
  r = static_cast<std::uint8_t>(51 * lr);
  g = static_cast<std::uint8_t>(51 * lg);
  b = static_cast<std::uint8_t>(51 * lb);
  return 36 * lr + 6 * lg + lb;
}

int TGrayScaleLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                   std::uint8_t& g, std::uint8_t& b) {
  // The weights total 256, so white gives 255, and the level is also the entry index in
  // GrayRampPalette.
  const int level = (77 * R + 150 * G + 29 * B) >> 8;
  r = g = b = static_cast<std::uint8_t>(level);
  return level;
}

int TMonochromeLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                    std::uint8_t& g, std::uint8_t& b) {
  // 32512 is 127 * 256, so a gray of 128 maps to white and 127 to black.
  if (77 * R + 150 * G + 29 * B > 32512) {
    r = g = b = 255;
    return 1;
  }
  r = g = b = 0;
  return 0;
}

TPalette ColorCubePalette() {
  TPalette palette;
  palette.reserve(216);
  // Blue varies fastest, so entry 36r + 6g + b holds (51r, 51g, 51b), the index
  // TNetscapeColorLookup returns.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        palette.push_back(TPaletteEntry{static_cast<std::uint8_t>(51 * r),
                                        static_cast<std::uint8_t>(51 * g),
                                        static_cast<std::uint8_t>(51 * b), 0});
  return palette;
}

TPalette GrayRampPalette() {
  TPalette palette(256);
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    palette[static_cast<std::size_t>(i)] = TPaletteEntry{level, level, level, PC_NOCOLLAPSE};
  }
  return palette;
}

}  // namespace pinchpic
