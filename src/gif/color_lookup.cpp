#include "gif/color_lookup.h"

#include <algorithm>

namespace pinchpic {

TSlowColorLookup::TSlowColorLookup(const TPalette& palette)
    : m_palette(palette.begin(), palette.begin() + std::min<std::size_t>(palette.size(), 256)),
      m_cacheKey(std::size_t{1} << kCacheBits, 0),
      m_cacheIndex(std::size_t{1} << kCacheBits, 0) {
  m_colors = static_cast<int>(m_palette.size());
  for (int i = 0; i < m_colors; ++i) {
    const TPaletteEntry& e = m_palette[static_cast<std::size_t>(i)];
    m_byGreen.push_back(SortedEntry{e.peGreen, e.peRed, e.peBlue, i});
  }
  std::stable_sort(m_byGreen.begin(), m_byGreen.end(),
                   [](const SortedEntry& a, const SortedEntry& b) { return a.green < b.green; });
}

int TSlowColorLookup::Search(int r, int g, int b) const {
  // Start at the first entry with green >= g and walk outwards in both
  // directions; a direction ends once its green difference alone is larger
  // than the best distance (equal may still tie with a lower index).
  const int n = static_cast<int>(m_byGreen.size());
  int hi = static_cast<int>(
      std::lower_bound(m_byGreen.begin(), m_byGreen.end(), g,
                       [](const SortedEntry& e, int value) { return e.green < value; }) -
      m_byGreen.begin());
  int lo = hi - 1;
  int best = -1, bestDistance = 0;
  auto consider = [&](const SortedEntry& e) {
    const int dr = e.red - r, dg = e.green - g, db = e.blue - b;
    const int d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < bestDistance || (d == bestDistance && e.index < best)) {
      best = e.index;
      bestDistance = d;
    }
  };
  while (lo >= 0 || hi < n) {
    if (hi < n) {
      const int dg = m_byGreen[static_cast<std::size_t>(hi)].green - g;
      if (best >= 0 && dg * dg > bestDistance) {
        hi = n;
      } else {
        consider(m_byGreen[static_cast<std::size_t>(hi)]);
        ++hi;
      }
    }
    if (lo >= 0) {
      const int dg = g - m_byGreen[static_cast<std::size_t>(lo)].green;
      if (best >= 0 && dg * dg > bestDistance) {
        lo = -1;
      } else {
        consider(m_byGreen[static_cast<std::size_t>(lo)]);
        --lo;
      }
    }
  }
  return best;
}

int TSlowColorLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                   std::uint8_t& g, std::uint8_t& b) {
  if (m_colors == 0) {
    r = g = b = 0;
    return 0;
  }
  const std::uint32_t colour = std::uint32_t{R} | std::uint32_t{G} << 8 | std::uint32_t{B} << 16;
  // Multiplicative hash of the colour into the cache.
  const std::uint32_t slot = (colour * 2654435761u) >> (32 - kCacheBits);
  int index;
  if (m_cacheKey[slot] == colour + 1) {
    index = m_cacheIndex[slot];
  } else {
    index = Search(R, G, B);
    m_cacheKey[slot] = colour + 1;
    m_cacheIndex[slot] = static_cast<std::uint8_t>(index);
  }
  const TPaletteEntry& e = m_palette[static_cast<std::size_t>(index)];
  r = e.peRed;
  g = e.peGreen;
  b = e.peBlue;
  return index;
}

int TNetscapeColorLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B,
                                       std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  const int lr = (R + 3) / 51, lg = (G + 3) / 51, lb = (B + 3) / 51;
  r = static_cast<std::uint8_t>(51 * lr);
  g = static_cast<std::uint8_t>(51 * lg);
  b = static_cast<std::uint8_t>(51 * lb);
  return 36 * lr + 6 * lg + lb;
}

int TGrayScaleLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                   std::uint8_t& g, std::uint8_t& b) {
  const int level = (77 * R + 150 * G + 29 * B) >> 8;
  r = g = b = static_cast<std::uint8_t>(level);
  return level;
}

int TMonochromeLookup::NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                    std::uint8_t& g, std::uint8_t& b) {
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
