/*
 * Tests the stock static colours, the 256-entry halftone palette built around them, and
 * nearest-colour lookup by index.
 */
#include "platform/palette.h"

#include <gtest/gtest.h>

namespace pinchpic {
namespace {

TEST(Palette, StaticColoursAreTheStockTwenty) {
  const auto& s = StaticColors();
  EXPECT_EQ(EntryColor(s[0]), RGB(0, 0, 0));
  EXPECT_EQ(EntryColor(s[8]), RGB(192, 220, 192));
  EXPECT_EQ(EntryColor(s[9]), RGB(166, 202, 240));
  EXPECT_EQ(EntryColor(s[10]), RGB(255, 251, 240));
  EXPECT_EQ(EntryColor(s[11]), RGB(160, 160, 164));
  EXPECT_EQ(EntryColor(s[19]), RGB(255, 255, 255));
}

// The ten first and ten last static colours frame the halftone table, and each of the six levels 0
// to 255 in steps of 51 must be found exactly.
TEST(Palette, HalftoneHasTheStaticColoursAroundTheCube) {
  const TPalette pal = HalftonePalette();
  ASSERT_EQ(pal.size(), 256u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pal[i], StaticColors()[i]);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pal[246 + i], StaticColors()[10 + i]);
  for (int level : {0, 51, 102, 153, 204, 255})
    EXPECT_EQ(EntryColor(pal[NearestPaletteIndex(pal, RGB(level, 0, 255))]), RGB(level, 0, 255));
}

// Ties and duplicates go to the lowest index: 15 is 5 from both 10 and 20, so index 0 wins; 19 is
// 1 from 20, so index 2. An empty palette gives -1.
TEST(Palette, NearestEntryPrefersExactMatchThenLowestIndex) {
  const TPalette pal{{10, 10, 10, 0}, {0, 0, 0, 0}, {20, 20, 20, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(NearestPaletteIndex(pal, RGB(0, 0, 0)), 1);     // exact, lowest of two
  EXPECT_EQ(NearestPaletteIndex(pal, RGB(15, 15, 15)), 0);  // tie between 0 and 2
  EXPECT_EQ(NearestPaletteIndex(pal, RGB(19, 19, 19)), 2);
  EXPECT_EQ(NearestPaletteIndex(TPalette{}, clWhite), -1);
}

}  // namespace
}  // namespace pinchpic
