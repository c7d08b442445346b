// Colour reduction: the octree (tree order, merging, wide sums), the palettes of
// every reduction method, and what assigning a bitmap puts into a frame.
#include <algorithm>
#include <random>
#include <set>

#include "gif/color_lookup.h"
#include "gif/color_reduction.h"
#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

// Fills a 24-bit bitmap row by row with the colour colourAt returns for each pixel.
std::unique_ptr<TBitmap> Bitmap24(int width, int height,
                                  const std::function<TColor(int, int)>& colourAt) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap->SetPixel(x, y, colourAt(x, y));
  return bitmap;
}

TColor TableColor(TGIFColorMap& map, int index) {
  return map.Colors(index);
}

TEST(Octree, MergesTheNewestDeepestNodeAndAveragesBySum) {
  // A = (0,0,0) once and B = (0,0,3) three times part at level 6; C = white.
  // The third leaf forces reductions: the level-7 nodes (one child each), then
  // C's level-6 node, then the node holding A and B: blue = (0 + 3 * 3) / 4 = 2.
  TColorQuantizer quantizer(2, 8);
  quantizer.AddColor(0, 0, 0);
  for (int i = 0; i < 3; ++i) quantizer.AddColor(0, 0, 3);
  EXPECT_EQ(quantizer.LeafCount(), 2);
  quantizer.AddColor(255, 255, 255);
  // Adding the third distinct colour must not raise the leaf count above the quantizer's limit of
  // 2 given at construction. The merged leaf's blue is the integer average 9 / 4 = 2.
  EXPECT_EQ(quantizer.LeafCount(), 2);
  EXPECT_EQ(quantizer.Colors(), (std::vector<TPaletteEntry>{{0, 0, 2, 0}, {255, 255, 255, 0}}));
}

TEST(Octree, SumsDoNotOverflowForManyBrightPixels) {
  // 9 million white pixels sum to 2.3e9 per channel: past 32-bit signed.
  TColorQuantizer quantizer(236, 8);
  // 9,000,000 × 255 = 2,295,000,000 per channel, beyond 2,147,483,647. The averaged entry must
  // still come back as exactly 255.
  for (int i = 0; i < 9'000'000; ++i) quantizer.AddColor(255, 255, 255);
  EXPECT_EQ(quantizer.Colors(), (std::vector<TPaletteEntry>{{255, 255, 255, 0}}));
}

TEST(ColorReduction, SingleColourTableWithSystemColours) {
  auto bitmap = Bitmap24(4, 3, [](int, int) { return RGB(10, 20, 30); });
  TGIFImage gif;
  gif.SetReductionMethod(redOctreeSystem);
  gif.Assign(bitmap.get());
  ASSERT_EQ(gif.FrameCount(), 1);
  TGIFSubImage& frame = *gif.Frame(0);
  TGIFColorMap& map = frame.ColorMap();
  // The 256-entry table holds static colours 0..9 at the front, the picture's one colour at 10,
  // black at 11..245, and static colours 10..19 at 246..255.
  ASSERT_EQ(map.Count(), 256);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TableColor(map, i), EntryColor(StaticColors()[i])) << i;
  for (int i = 246; i < 256; ++i)
    EXPECT_EQ(TableColor(map, i), EntryColor(StaticColors()[i - 236])) << i;
  EXPECT_EQ(TableColor(map, 10), RGB(10, 20, 30));
  for (int i = 11; i < 246; ++i) EXPECT_EQ(TableColor(map, i), clBlack) << i;
  // All 12 pixels point at entry 10, the only picture colour.
  EXPECT_EQ(Bytes(frame.Data(), frame.Data() + 12), Bytes(12, 10));
  EXPECT_FALSE(map.Sorted());
  EXPECT_EQ(frame.Extensions().Count(), 0);
  EXPECT_EQ(gif.Width(), 4);
  EXPECT_EQ(gif.Height(), 3);
}

// Interleaved bits (red, green, blue from the top bit down): the octree's order.
std::uint32_t TreeKey(TColor c) {
  // Builds a key from 3-bit groups, one per bit level from the top, each group red<<2 | green<<1 |
  // blue. For example, RGB(255, 0, 0) gives the group 100 eight times. Sorting by this key orders
  // colours the way the octree visits its leaves.
  std::uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit)
    key = key << 3 | ((GetRValue(c) >> bit) & 1) << 2 | ((GetGValue(c) >> bit) & 1) << 1 |
          ((GetBValue(c) >> bit) & 1);
  return key;
}

TEST(ColorReduction, UpTo236ColoursAreKeptExactlyInTreeOrder) {
  std::mt19937 random(17);
  std::set<TColor> distinct;
  // The set drops repeated random colours, so exactly 236 distinct ones are collected. That is the
  // number of slots between the 10 static colours at each end.
  while (distinct.size() < 236)
    distinct.insert(RGB(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random())));
  std::vector<TColor> colours(distinct.begin(), distinct.end());
  std::shuffle(colours.begin(), colours.end(), random);
  // 59 × 8 = 472 pixels, so each of the 236 shuffled colours appears exactly twice.
  auto bitmap = Bitmap24(59, 8, [&](int x, int y) { return colours[(y * 59 + x) % 236]; });
  TGIFImage gif;
  gif.SetReductionMethod(redOctreeSystem);
  gif.Assign(bitmap.get());
  TGIFSubImage& frame = *gif.Frame(0);
  std::sort(colours.begin(), colours.end(),
            [](TColor a, TColor b) { return TreeKey(a) < TreeKey(b); });
  for (int i = 0; i < 236; ++i)
    EXPECT_EQ(TableColor(frame.ColorMap(), 10 + i), colours[static_cast<std::size_t>(i)]) << i;
  // Every pixel's index must map back to its exact original colour, so no colour was merged.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 59; ++x)
      EXPECT_EQ(TableColor(frame.ColorMap(), frame.Pixels(x, y)), bitmap->GetPixel(x, y));
}

TEST(ColorReduction, OctreeWithQuantizeBitsFour) {
  // Red and green run 0..252 in steps of 4 with blue fixed, giving 4096 distinct colours, far more
  // than the 16 the checks below allow.
  auto bitmap = Bitmap24(64, 64, [](int x, int y) {
    return RGB(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 128);
  });
  auto reduced = ReduceToPalette(*bitmap, redOctree, dtNearest, 4, {});
  ASSERT_EQ(reduced->PixelFormat(), pf8bit);
  ASSERT_EQ(reduced->Palette().size(), 256u);
  for (std::size_t i = 16; i < 256; ++i) EXPECT_EQ(EntryColor(reduced->Palette()[i]), clBlack);
  std::set<TColor> used;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // The fourth argument 4 must confine every index below 16 (entries 16..255 are black). Yet
      // more than 8 indices must be used, so the gradient is not collapsed.
      ASSERT_LT(reduced->ScanLine(y)[x], 16);
      used.insert(reduced->ScanLine(y)[x]);
    }
  EXPECT_GT(used.size(), 8u);
}

TEST(ColorReduction, FixedPalettesAndTheirLookups) {
  auto gray = [](std::initializer_list<int> levels) {
    TPalette p;
    for (int v : levels)
      p.push_back(ColorEntry(RGB(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                 static_cast<std::uint8_t>(v))));
    return p;
  };
  struct Case {
    TReductionMethod method;
    TPalette palette;
  };
  const std::vector<Case> cases = {
      {redStockWindows, DefaultPalette()},
      {redHalftone, HalftonePalette()},
      {redWindowsGrays, gray({0, 128, 192, 255})},
      {redBlackWhite, gray({0, 255})},
      {redGrayRamp, GrayRampPalette()},
      {redColorCube, ColorCubePalette()},
  };
  // 127 and 128 grey sit on either side of the black-and-white threshold.
  const TColor probes[] = {RGB(200, 30, 30), RGB(127, 127, 127), RGB(128, 128, 128),
                           RGB(10, 240, 100), RGB(255, 255, 255)};
  for (const Case& c : cases) {
    auto bitmap = Bitmap24(5, 1, [&](int x, int) { return probes[x]; });
    auto reduced = ReduceToPalette(*bitmap, c.method, dtNearest, 8, {});
    ASSERT_EQ(reduced->Palette().size(), 256u) << int(c.method);
    for (std::size_t i = 0; i < 256; ++i) {
      const TColor expected = i < c.palette.size() ? EntryColor(c.palette[i]) : clBlack;
      ASSERT_EQ(EntryColor(reduced->Palette()[i]), expected) << int(c.method) << " entry " << i;
    }
    for (int x = 0; x < 5; ++x) {
      const TColor p = probes[x];
      const int r = GetRValue(p), g = GetGValue(p), b = GetBValue(p);
      int expected;
      // The weights 77 + 150 + 29 = 256 make the sum 256 times the grey level. The threshold 32512
      // = 127 × 256, so grey 127 gives index 0 and grey 128 (32768) gives 1.
      if (c.method == redBlackWhite)
        expected = 77 * r + 150 * g + 29 * b > 32512 ? 1 : 0;
      else if (c.method == redGrayRamp)
        expected = (77 * r + 150 * g + 29 * b) >> 8;
      else if (c.method == redColorCube)
        expected = 36 * ((r + 3) / 51) + 6 * ((g + 3) / 51) + (b + 3) / 51;
      else
        expected = NearestPaletteIndex(c.palette, p);
      EXPECT_EQ(reduced->ScanLine(0)[x], expected) << int(c.method) << " probe " << x;
    }
  }
}

TEST(ColorReduction, ExactColoursUpTo256) {
  // Red is x * 16 + y, distinct for every pixel of the 16×16 bitmap, so there are exactly 256
  // colours. Row-major order means index i is pixel (i % 16, i / 16).
  auto bitmap = Bitmap24(16, 16, [](int x, int y) {
    return RGB(static_cast<std::uint8_t>(x * 16 + y), 7, static_cast<std::uint8_t>(255 - y));
  });
  TGIFImage gif;
  gif.SetReductionMethod(redNone);
  gif.Assign(bitmap.get());
  TGIFSubImage& frame = *gif.Frame(0);
  ASSERT_EQ(frame.ColorMap().Count(), 256);
  // Entries in order of first appearance.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(frame.Data()[i], i);
    EXPECT_EQ(TableColor(frame.ColorMap(), i), bitmap->GetPixel(i % 16, i / 16));
  }
  bitmap->SetSize(17, 16);  // a 257th colour (white)
  TGIFImage overflow;
  overflow.SetReductionMethod(redNone);
  // With redNone, a colour beyond 256 entries makes Assign fail with this message instead of
  // reducing.
  EXPECT_EQ(ErrorOf([&] { overflow.Assign(bitmap.get()); }), "Color table overflow");
}

TEST(ColorReduction, IndexedBitmapsAreTakenUnchanged) {
  TPalette palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back(
        ColorEntry(RGB(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9)));
  struct Case {
    TPixelFormat format;
    std::size_t colours;
  };
  // Palette entries (i, 255 - i, 9) are all distinct, so each colour names one index. The frame
  // must reuse the bitmap's 256-, 16- or 2-entry palette and its indices unchanged, even with
  // octree reduction set.
  for (auto [format, colours] : {Case{pf8bit, 256}, Case{pf4bit, 16}, Case{pf1bit, 2}}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetPalette(TPalette(palette.begin(), palette.begin() + static_cast<long>(colours)));
    bitmap.SetSize(11, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x)
        bitmap.SetPixel(x, y, EntryColor(palette[(x * 7 + y * 3) % colours]));
    TGIFImage gif;
    gif.SetReductionMethod(redOctreeSystem);
    gif.Assign(&bitmap);
    TGIFSubImage& frame = *gif.Frame(0);
    ASSERT_EQ(static_cast<std::size_t>(frame.ColorMap().Count()), colours);
    for (std::size_t i = 0; i < colours; ++i)
      EXPECT_EQ(TableColor(frame.ColorMap(), static_cast<int>(i)), EntryColor(palette[i]));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x)
        EXPECT_EQ(frame.Pixels(x, y), (x * 7 + y * 3) % colours)
            << int(format) << " " << x << "," << y;
  }
}

TEST(ColorReduction, ReductionWithoutColoursFailsTheAssignment) {
  auto bitmap = Bitmap24(3, 2, [](int, int) { return RGB(1, 2, 3); });
  // redGivenPalette with no palette, an out-of-range method 10, and below an out-of-range dither
  // method 7 all fail with the same message. The failing cases checked here leave no frame.
  for (auto method : {redGivenPalette, static_cast<TReductionMethod>(10)}) {
    TGIFImage gif;
    gif.SetReductionMethod(method);
    EXPECT_EQ(ErrorOf([&] { gif.Assign(bitmap.get()); }), "Scan line index out of range");
    EXPECT_EQ(gif.FrameCount(), 0);
  }
  TGIFImage gif;
  gif.SetDitherMethod(static_cast<TDitherMethod>(7));
  EXPECT_EQ(ErrorOf([&] { gif.Assign(bitmap.get()); }), "Scan line index out of range");
}

TEST(ColorReduction, TransparentBitmapGetsABlackTransparentEntry) {
  // Bottom-left pixel's colour (red) is the transparent colour.
  auto bitmap = Bitmap24(4, 2, [](int x, int y) {
    // Green covers (0,0), (1,0), (2,0) and (2,1), four pixels. Blue fills column 3 and red the
    // left half of the bottom row, two pixels each.
    if (y == 1 && x < 2) return RGB(255, 0, 0);
    return x == 3 ? RGB(0, 0, 255) : RGB(0, 255, 0);
  });
  bitmap->SetTransparent(true);
  TGIFImage gif;
  gif.SetReductionMethod(redOctreeSystem);
  gif.Assign(bitmap.get());
  TGIFSubImage& frame = *gif.Frame(0);
  // Sorted by usage: green (4 pixels) first, blue and red (2 each); the unused
  // entries dropped; then black appended as the transparent entry (appending
  // clears the sorted mark again).
  TGIFColorMap& map = frame.ColorMap();
  // Three picture colours plus the appended black entry at index 3. The red pixels point at that
  // transparent entry rather than at a red one.
  ASSERT_EQ(map.Count(), 4);
  EXPECT_FALSE(map.Sorted());
  EXPECT_EQ(TableColor(map, 0), RGB(0, 255, 0));
  EXPECT_EQ(TableColor(map, 3), clBlack);
  ASSERT_NE(frame.GraphicControlExtension(), nullptr);
  EXPECT_TRUE(frame.Transparent());
  EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), 3);
  EXPECT_EQ(frame.Pixels(0, 1), 3);
  EXPECT_EQ(frame.Pixels(1, 1), 3);
  EXPECT_EQ(frame.Pixels(0, 0), 0);
  EXPECT_EQ(gif.RequiredVersion(), 2);
}

}  // namespace
}  // namespace pinchpic::test
