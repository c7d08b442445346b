/*
 * Builds the stock palettes as fresh vectors copied from one shared table of static colours, and
 * finds the nearest entry by squared RGB distance.
 */
#include "platform/palette.h"

namespace pinchpic {

const std::array<TPaletteEntry, 20>& StaticColors() {
  // Built once on first use. DefaultPalette copies all 20 entries, and HalftonePalette splits them
  // into the first and last ten.
  static const std::array<TPaletteEntry, 20> colours = {{
      {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
      {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
      {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
      {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
      {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
  }};
  return colours;
}

TPalette DefaultPalette() {
  const auto& s = StaticColors();
  return TPalette(s.begin(), s.end());
}

TPalette HalftonePalette() {
  // 10 static colours, the full 6x6x6 cube, 20 greys between the cube's grey levels,
  // then the last 10 static colours: 10 + 216 + 20 + 10 = 256 entries.
  const auto& s = StaticColors();
  TPalette pal(s.begin(), s.begin() + 10);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        pal.push_back(TPaletteEntry{static_cast<std::uint8_t>(r * 51),
                                    static_cast<std::uint8_t>(g * 51),
                                    static_cast<std::uint8_t>(b * 51), 0});
  for (int k = 1; k <= 20; ++k) {
    // Spaces k from 1 to 20 evenly between 0 and 255 in 21 steps, rounded: k = 1 gives 265 / 21 =
    // 12, and k = 20 gives 5110 / 21 = 243.
    const auto level = static_cast<std::uint8_t>((k * 255 + 10) / 21);
    pal.push_back(TPaletteEntry{level, level, level, 0});
  }
  pal.insert(pal.end(), s.begin() + 10, s.end());
  return pal;
}

TPalette VgaPalette() {
  return TPalette{{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
                  {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {128, 128, 128, 0},
                  {192, 192, 192, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
                  {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
}

int NearestPaletteIndex(const TPalette& palette, TColor colour) {
  const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  int best = -1;
  int bestDistance = 0;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].peRed - r, dg = palette[i].peGreen - g, db = palette[i].peBlue - b;
    const int d = dr * dr + dg * dg + db * db;
    // Strict less-than keeps the earlier entry on ties. For (130, 0, 0) against VgaPalette, entry
    // 1 at distance 4 beats entry 9 at distance 125 * 125. An exact match ends the search.
    if (best < 0 || d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace pinchpic
