// Colour lookups and ditherers: the arithmetic lookups' thresholds, the
// nearest-entry lookup against the platform search, and every ditherer's
// kernel weights, divisor and serpentine walk.
#include <random>

#include "gif/color_lookup.h"
#include "gif/ditherers.h"
#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

// Narrows the ints to bytes and returns the lookup's index. When asked, it also packs the entry's
// colour with RGB.
int Index(TColorLookup& lookup, int r, int g, int b, TColor* entry = nullptr) {
  std::uint8_t er, eg, eb;
  const int index = lookup.NearestIndex(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b), er, eg, eb);
  if (entry) *entry = RGB(er, eg, eb);
  return index;
}

TEST(ColorLookup, CubeLevelsAndIndex) {
  TNetscapeColorLookup cube;
  EXPECT_EQ(cube.Colors(), 216);
  // Level boundaries: 0..47, 48..98, 99..149, 150..200, 201..251, 252..255.
  const int edges[][2] = {{0, 0},   {47, 0},  {48, 1},  {98, 1},  {99, 2},  {149, 2},
                          {150, 3}, {200, 3}, {201, 4}, {251, 4}, {252, 5}, {255, 5}};
  for (auto [value, level] : edges) {
    TColor entry;
    // Red level L maps to index 36 × L and entry 51 × L. The index is 36 × red level + 6 × green
    // level + blue level, so 180, 30 and 5 follow below.
    EXPECT_EQ(Index(cube, value, 0, 0, &entry), 36 * level) << value;
    EXPECT_EQ(entry, RGB(static_cast<std::uint8_t>(51 * level), 0, 0)) << value;
  }
  EXPECT_EQ(Index(cube, 255, 0, 0), 180);
  EXPECT_EQ(Index(cube, 0, 255, 0), 30);
  EXPECT_EQ(Index(cube, 0, 0, 255), 5);
}

TEST(ColorLookup, GrayAndMonochrome) {
  TGrayScaleLookup gray;
  TColor entry;
  EXPECT_EQ(Index(gray, 255, 255, 255, &entry), 255);
  EXPECT_EQ(entry, clWhite);
  // 77 × 255 = 19635, and 19635 >> 8 = 76.
  EXPECT_EQ(Index(gray, 255, 0, 0, &entry), 76);
  EXPECT_EQ(entry, RGB(76, 76, 76));
  TMonochromeLookup mono;
  EXPECT_EQ(mono.Colors(), 2);
  EXPECT_EQ(Index(mono, 127, 127, 127, &entry), 0);  // sum 32512
  EXPECT_EQ(entry, clBlack);
  EXPECT_EQ(Index(mono, 128, 128, 128, &entry), 1);
  EXPECT_EQ(entry, clWhite);
}

TEST(ColorLookup, NearestEntryMatchesThePlatformSearch) {
  std::mt19937 random(5);
  std::vector<TPalette> palettes = {HalftonePalette(), DefaultPalette(), ColorCubePalette()};
  // 64 entries but only 4 distinct colours, each repeated 16 times, so ties are constant. The
  // lookup must agree with NearestPaletteIndex on which index wins.
  TPalette ties;  // duplicates and equal distances: the lowest index must win
  for (int i = 0; i < 64; ++i)
    ties.push_back(TPaletteEntry{static_cast<std::uint8_t>(i % 4 * 64), 100, 100, 0});
  palettes.push_back(ties);
  TPalette randomPalette(256);
  for (auto& e : randomPalette)
    e = TPaletteEntry{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                      static_cast<std::uint8_t>(random()), 0};
  palettes.push_back(randomPalette);
  for (const TPalette& palette : palettes) {
    TSlowColorLookup lookup(palette);
    EXPECT_EQ(lookup.Colors(), static_cast<int>(palette.size()));
    for (int i = 0; i < 20000; ++i) {
      const int r = random() % 256, g = random() % 256, b = random() % 256;
      const TColor c = RGB(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                           static_cast<std::uint8_t>(b));
      TColor entry;
      const int expected = NearestPaletteIndex(palette, c);
      ASSERT_EQ(Index(lookup, r, g, b, &entry), expected) << std::hex << c;
      ASSERT_EQ(entry, EntryColor(palette[static_cast<std::size_t>(expected)]));
    }
  }
  // An empty palette reports zero colours.
  EXPECT_EQ(TSlowColorLookup(TPalette{}).Colors(), 0);
}

// A lookup whose entries are the colours asked for, except that one chosen
// call answers black: the only error in the picture is that pixel's colour.
// It records the corrected colour each call receives.
class ImpulseLookup : public TColorLookup {
 public:
  // m_colors 256 lets the ditherers treat this as a full-size lookup.
  explicit ImpulseLookup(int impulseCall) : m_impulseCall(impulseCall) { m_colors = 256; }
  int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
                   std::uint8_t& b) override {
    // Records the red value each call receives, which is the grey after the ditherer added its
    // spread error.
    received.push_back(R);
    // Calls are counted in walk order across rows, so on row 1 the call number starts at the
    // picture width. The chosen call answers black, making its error the full grey.
    const bool impulse = m_calls++ == m_impulseCall;
    r = impulse ? 0 : R;
    g = impulse ? 0 : G;
    b = impulse ? 0 : B;
    (void)B;
    // The index is the red value itself; only the entry colour matters to the ditherer.
    return R;
  }
  std::vector<int> received;

 private:
  int m_impulseCall;
  int m_calls = 0;
};

// Runs the row protocol over a uniform grey picture; returns the corrected
// value each pixel received, by position.
std::vector<std::vector<int>> Walk(TDitherMethod method, int width, int height, int grey,
                                   int impulseCall) {
  ImpulseLookup lookup(impulseCall);
  auto ditherer = CreateDitherer(method, width, lookup);
  // -1 marks any position the walk never visited, which would make the comparison fail.
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(height), std::vector<int>(width, -1));
  std::uint8_t r, g, b;
  for (int y = 0; y < height; ++y) {
    // The ditherer decides the next column. The row ends when Column leaves 0..width-1, and EndRow
    // turns the walk for the next row.
    for (int x = ditherer->Column(); x >= 0 && x < width; x = ditherer->Column()) {
      ditherer->MapPixel(static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                         static_cast<std::uint8_t>(grey), r, g, b);
      seen[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = lookup.received.back();
    }
    ditherer->EndRow();
  }
  return seen;
}

struct Weight {
  int row, offset, weight;  // offset in the direction of travel
};
struct Kernel {
  TDitherMethod method;
  const char* name;
  int divisor;
  std::vector<Weight> weights;
};

// Each divisor equals the sum of its weights, so the whole error is spread. For example,
// Floyd-Steinberg has 7 + 3 + 5 + 1 = 16, and Stevenson-Arce's twelve weights add to 200.
const std::vector<Kernel>& Kernels() {
  static const std::vector<Kernel> kernels = {
      {dtFloydSteinberg, "Floyd-Steinberg", 16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}},
      {dtStucki,
       "Stucki",
       42,
       {{0, 1, 8},
        {0, 2, 4},
        {1, -2, 2},
        {1, -1, 4},
        {1, 0, 8},
        {1, 1, 4},
        {1, 2, 2},
        {2, -2, 1},
        {2, -1, 2},
        {2, 0, 4},
        {2, 1, 2},
        {2, 2, 1}}},
      {dtSierra,
       "Sierra",
       32,
       {{0, 1, 5},
        {0, 2, 3},
        {1, -2, 2},
        {1, -1, 4},
        {1, 0, 5},
        {1, 1, 4},
        {1, 2, 2},
        {2, -1, 2},
        {2, 0, 3},
        {2, 1, 2}}},
      {dtJaJuNi,
       "Jarvis-Judice-Ninke",
       48,
       {{0, 1, 7},
        {0, 2, 5},
        {1, -2, 3},
        {1, -1, 5},
        {1, 0, 7},
        {1, 1, 5},
        {1, 2, 3},
        {2, -2, 1},
        {2, -1, 3},
        {2, 0, 5},
        {2, 1, 3},
        {2, 2, 1}}},
      {dtSteveArche,
       "Stevenson-Arce",
       200,
       {{0, 2, 32},
        {1, -3, 12},
        {1, -1, 26},
        {1, 1, 30},
        {1, 3, 16},
        {2, -2, 12},
        {2, 0, 26},
        {2, 2, 12},
        {3, -3, 5},
        {3, -1, 12},
        {3, 1, 12},
        {3, 3, 5}}},
      {dtBurkes,
       "Burkes",
       32,
       {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}},
  };
  return kernels;
}

// One pixel of grey 100 answered with black spreads an error of 100: each
// kernel position then receives 100 + (weight * 100 + divisor / 2) / divisor,
// every other pixel exactly 100.
void CheckImpulse(const Kernel& k, int impulseRow, int impulseCall) {
  // Every kernel position stays inside 11×6. The widest reach is ±3 columns and 3 rows down from
  // column 5 or 6 in row 0 or 1.
  constexpr int kWidth = 11, kHeight = 6, kGrey = 100;
  const auto seen = Walk(k.method, kWidth, kHeight, kGrey, impulseCall);
  // Row impulseRow is walked right to left when it is odd.
  const int direction = impulseRow % 2 == 0 ? 1 : -1;
  // Row 1, call 15: 15 - 11 = 4 steps from the right, so x0 = 11 - 1 - 4 = 6.
  const int x0 = direction > 0 ? impulseCall - impulseRow * kWidth
                               : kWidth - 1 - (impulseCall - impulseRow * kWidth);
  std::vector<std::vector<int>> expected(kHeight, std::vector<int>(kWidth, kGrey));
  // Offsets are multiplied by direction, so forward positions mirror on right-to-left rows.
  // Floyd-Steinberg's weight 7 gives 100 + (700 + 8) / 16 = 144.
  for (const Weight& w : k.weights)
    expected[static_cast<std::size_t>(impulseRow + w.row)]
            [static_cast<std::size_t>(x0 + w.offset * direction)] =
                kGrey + (w.weight * kGrey + k.divisor / 2) / k.divisor;
  EXPECT_EQ(seen, expected) << k.name << ", impulse in row " << impulseRow;
}

TEST(Ditherers, KernelsSpreadTheErrorWithTheirWeights) {
  for (const Kernel& k : Kernels()) {
    CheckImpulse(k, 0, 5);       // left to right, x = 5
    CheckImpulse(k, 1, 11 + 4);  // right to left, x = 6
  }
}

TEST(Ditherers, NegativeErrorsRoundTowardZeroAndClamp) {
  // The first pixel is answered 100 too bright (error -100). Floyd-Steinberg
  // gives the next pixel (-7 * 100 + 8) / 16, truncated toward zero: -43, not
  // the -44 a floor would give; a value below 0 is limited to 0.
  class Negative : public TColorLookup {
   public:
    Negative() { m_colors = 256; }
    int NearestIndex(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                     std::uint8_t& g, std::uint8_t& b) override {
      received.push_back(R);
      const bool first = received.size() == 1;
      r = first ? static_cast<std::uint8_t>(R + 100) : R;  // error -100
      g = G;
      b = B;
      return 0;
    }
    std::vector<int> received;
  } lookup;
  TFloydSteinbergDitherer ditherer(3, lookup);
  std::uint8_t r, g, b;
  ditherer.MapPixel(120, 0, 0, r, g, b);
  ditherer.MapPixel(120, 0, 0, r, g, b);
  ditherer.MapPixel(20, 0, 0, r, g, b);
  // The third pixel lies two columns on, outside Floyd-Steinberg's row-0 reach, so it receives its
  // 20 unchanged.
  EXPECT_EQ(lookup.received, (std::vector<int>{120, 120 - 43, 20}));
  Negative again;
  TFloydSteinbergDitherer clamped(2, again);
  clamped.MapPixel(120, 0, 0, r, g, b);
  clamped.MapPixel(10, 0, 0, r, g, b);
  // The second pixel would be 10 - 43 = -33, which must come out as 0.
  EXPECT_EQ(again.received, (std::vector<int>{120, 0}));
}

TEST(Ditherers, NearestMappingIgnoresTheWalkingDirection) {
  TSlowColorLookup lookup(DefaultPalette());
  // A plain engine with no kernel alternates direction by row and must still return each pixel's
  // nearest entry.
  TDitherEngine engine(5, lookup);
  const TColor row[5] = {RGB(250, 0, 0), RGB(10, 10, 10), RGB(120, 130, 0), RGB(200, 200, 200),
                         RGB(0, 0, 140)};
  std::uint8_t r, g, b;
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(engine.Direction(), y % 2 == 0 ? 1 : -1);
    for (int x = engine.Column(); x >= 0 && x < 5; x = engine.Column())
      EXPECT_EQ(engine.MapPixel(GetRValue(row[x]), GetGValue(row[x]), GetBValue(row[x]), r, g, b),
                NearestPaletteIndex(DefaultPalette(), row[x]));
    engine.EndRow();
  }
}

TEST(Ditherers, UniformPaletteColourStaysExact) {
  for (const Kernel& k : Kernels()) {
    TNetscapeColorLookup cube;
    auto ditherer = CreateDitherer(k.method, 9, cube);
    std::uint8_t r, g, b;
    for (int y = 0; y < 5; ++y) {
      for (int x = ditherer->Column(); x >= 0 && x < 9; x = ditherer->Column())
        ASSERT_EQ(ditherer->MapPixel(51, 204, 153, r, g, b), 36 * 1 + 6 * 4 + 3) << k.name;
      ditherer->EndRow();
    }
  }
  TNetscapeColorLookup cube;
  // An unknown method gives no ditherer at all.
  EXPECT_EQ(CreateDitherer(static_cast<TDitherMethod>(7), 9, cube), nullptr);
}

}  // namespace
}  // namespace pinchpic::test
