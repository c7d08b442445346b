/*
 * Tests the bitmap helpers: white 24-bit bitmap creation, conversion of a graphic to a bitmap by
 * drawing or by assignment, resampling, framing and contrast boosting. RandomPicture builds
 * repeatable pictures from a seed, and SameRows compares two bitmaps over their pixel bytes.
 * CornerlessIcon drives GraphicToBitmap down its drawing path, and Unconvertible drives it to its
 * conversion error. The frame tests rebuild the expected picture pixel by pixel. The contrast
 * tests pin exact output bytes, including the frame-then-boost order the pipeline uses.
 */
#include "bitmapstuff/bitmapstuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/exceptions.h"

namespace pinchpic {
namespace {

// Fills a new 24-bit bitmap row by row from a Mersenne Twister seeded with seed, so one seed
// always gives the same picture. Only the first 3 * width bytes of each row are written.
std::unique_ptr<TBitmap> RandomPicture(int width, int height, unsigned seed) {
  auto bitmap = NewBitmap24(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    // Each 24-bit pixel takes three bytes. The cast keeps the low byte of each 32-bit draw.
    for (int x = 0; x < 3 * width; ++x) row[x] = static_cast<std::uint8_t>(random());
  }
  return bitmap;
}

// Returns true only when both sizes match and every row's first 3 * Width bytes are equal. Bytes
// past that point in a row are not compared.
bool SameRows(TBitmap& a, TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * static_cast<std::size_t>(a.Width())) != 0)
      return false;
  return true;
}

// A stand-in for an icon: converts by drawing, and draws only its inner
// pixels, like an icon whose corners are transparent.
class CornerlessIcon : public TGraphic {
 public:
  int GetWidth() override { return 4; }
  int GetHeight() override { return 4; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  bool GetEmpty() override { return false; }
  // Returning true sends GraphicToBitmap down the drawing path checked in
  // DrawnGraphicKeepsWhiteWhereItIsTransparent.
  bool ConvertsByDrawing() const override { return true; }
  void Draw(TCanvas& canvas, const TRect& rect) override {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        if ((x != 0 && x != 3) || (y != 0 && y != 3))
          canvas.SetPixel(rect.left + x, rect.top + y, RGB(10, 20, 30));
  }
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
};

// A graphic that can neither draw nor assign itself to a bitmap.
class Unconvertible : public CornerlessIcon {
 public:
  // With drawing off, this class cannot be assigned either, so GraphicToBitmap raises
  // EConvertError.
  bool ConvertsByDrawing() const override { return false; }
  // This name appears word for word in the error message checked in ConversionErrorsPropagate.
  std::string ClassName() const override { return "TUnconvertible"; }
};

TEST(BitmapstuffWorking, NewBitmap24IsWhiteAnd24Bit) {
  auto bitmap = NewBitmap24(3, 2);
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap->Width(), 3);
  EXPECT_EQ(bitmap->Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap->GetPixel(x, y), clWhite);
  EXPECT_EQ(NewBitmapForRect(Rect(-1, -1, 2, 1))->Width(), 2);
  // A negative width is refused with EInvalidGraphicOperation rather than giving an empty bitmap.
  EXPECT_THROW(NewBitmap24(-1, 5), EInvalidGraphicOperation);
  EXPECT_EQ(GraphicRect(*bitmap), Rect(0, 0, 3, 2));
}

TEST(BitmapstuffWorking, DrawnGraphicKeepsWhiteWhereItIsTransparent) {
  CornerlessIcon icon;
  // Transparency set on the graphic must carry over to the bitmap, as checked on the result.
  icon.SetTransparent(true);
  auto bitmap = GraphicToBitmap(icon);
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  EXPECT_TRUE(bitmap->GetTransparent());
  // Corners are never drawn, so they keep the white that a new 24-bit bitmap starts with.
  EXPECT_EQ(bitmap->GetPixel(0, 0), clWhite);
  EXPECT_EQ(bitmap->GetPixel(3, 3), clWhite);
  EXPECT_EQ(bitmap->GetPixel(1, 0), RGB(10, 20, 30));
  EXPECT_EQ(bitmap->GetPixel(2, 2), RGB(10, 20, 30));
}

TEST(BitmapstuffWorking, AssignedGraphicKeepsItsFormatAndPalette) {
  TBitmap source;
  source.SetPixelFormat(pf8bit);
  source.SetSize(5, 2);
  // All 256 entries are (1, 2, 3) except entry 7, so only index 7 can read back as RGB(200, 100,
  // 50).
  TPalette palette(256, TPaletteEntry{1, 2, 3, 0});
  palette[7] = TPaletteEntry{200, 100, 50, 0};
  source.SetPalette(palette);
  // In 8-bit format byte 4 of row 1 is pixel (4, 1); it is given palette index 7.
  source.ScanLine(1)[4] = 7;
  source.SetTransparent(true);
  auto bitmap = GraphicToBitmap(source);
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(bitmap->Palette().size(), 256u);
  EXPECT_EQ(bitmap->GetPixel(4, 1), RGB(200, 100, 50));
  EXPECT_TRUE(bitmap->GetTransparent());
  EXPECT_EQ(source.GetPixel(4, 1), RGB(200, 100, 50));  // graphic unchanged
}

TEST(BitmapstuffWorking, ConversionErrorsPropagate) {
  Unconvertible graphic;
  try {
    // The result is discarded; reaching the next line means no exception was raised.
    GraphicToBitmap(graphic);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TUnconvertible to a TBitmap");
  }
}

TEST(BitmapstuffWorking, ResampleBitmapCarriesThePalette) {
  auto source = RandomPicture(40, 30, 1);
  source->SetPalette(DefaultPalette());
  // Halves 40 x 30 to 20 x 15. The palette set on the source is expected to travel to the copy.
  auto copy = ResampleBitmap(*source, 20, 15, rfLanczos3);
  EXPECT_EQ(copy->Width(), 20);
  EXPECT_EQ(copy->Height(), 15);
  EXPECT_EQ(copy->PixelFormat(), pf24bit);
  EXPECT_EQ(copy->Palette().size(), DefaultPalette().size());
  // SameRows also compares sizes, so this call must yield the same 20 x 15 picture as
  // ResampleBitmap above.
  auto viaRect = ResampleToRect(*source, Rect(7, 7, 20, 15), rfLanczos3);
  EXPECT_TRUE(SameRows(*copy, *viaRect));
}

// Frame width 5 on a 200 x 150 copy: the picture, resampled to 190 x 140, sits
// at (5, 5); the margins are white, with a silver outermost ring when outlined.
TEST(BitmapstuffFrame, MarginsOutlineAndInnerPicture) {
  // Pen 0 draws no outline and clSilver draws one; both go through the same checks.
  for (TColor pen : {TColor{0}, clSilver}) {
    auto copy = RandomPicture(200, 150, 2);
    // Taken before AddFrame changes copy: 200 - 2 * 5 = 190 wide and 150 - 2 * 5 = 140 high.
    auto expectedInner = ResampleBitmap(*copy, 190, 140, rfLanczos3);
    AddFrame(*copy, clWhite, pen, 5);
    ASSERT_EQ(copy->Width(), 200);
    ASSERT_EQ(copy->Height(), 150);
    EXPECT_EQ(copy->PixelFormat(), pf24bit);
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 200; ++x) {
        // The margin is the 5-pixel band on each side, e.g. x < 5 or x >= 200 - 5.
        const bool margin = x < 5 || x >= 195 || y < 5 || y >= 145;
        const bool ring = x == 0 || x == 199 || y == 0 || y == 149;
        // Inside pixels come from the resampled picture offset by (5, 5). The outermost one-pixel
        // ring is silver only when a pen is given, and the rest of the margin is white.
        const TColor expected = !margin              ? expectedInner->GetPixel(x - 5, y - 5)
                                : (ring && pen != 0) ? clSilver
                                                     : clWhite;
        ASSERT_EQ(copy->GetPixel(x, y), expected) << x << ", " << y << " pen " << pen;
      }
    }
  }
}

TEST(BitmapstuffFrame, WiderThanThePictureRaisesAndLeavesItUnframed) {
  auto copy = RandomPicture(30, 30, 3);
  auto before = NewBitmap24(0, 0);
  before->Assign(copy.get());
  try {
    // A 20-pixel frame on a 30-pixel picture leaves 30 - 2 * 20 = -10 inside, so it raises.
    AddFrame(*copy, clWhite, clSilver, 20);
    FAIL() << "no exception";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "Invalid bitmap size");
  }
  // The raise must come before any pixel is changed, so the picture still matches its copy.
  EXPECT_TRUE(SameRows(*copy, *before));
}

TEST(BitmapstuffFrame, EmptyInsideLeavesTheFrameAlone) {
  for (TColor pen : {TColor{0}, clSilver}) {
    auto copy = RandomPicture(10, 40, 4);
    AddFrame(*copy, clWhite, pen, 5);  // inner picture 0 x 30
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool ring = x == 0 || x == 9 || y == 0 || y == 39;
        // With a 0-wide inside nothing of the picture is drawn; only margin and ring colours
        // remain.
        ASSERT_EQ(copy->GetPixel(x, y), ring && pen != 0 ? clSilver : clWhite) << x << ", " << y;
      }
  }
}

TEST(BitmapstuffFrame, ZeroWidthResamplesInPlace) {
  // Frame width 0 makes the inner size equal the picture size, so only the resample runs.
  auto copy = RandomPicture(20, 10, 5);
  auto before = NewBitmap24(0, 0);
  before->Assign(copy.get());
  AddFrame(*copy, clWhite, clSilver, 0);  // same-size Lanczos3 is the identity
  EXPECT_TRUE(SameRows(*copy, *before));
}

TEST(BitmapstuffContrast, AmountFifteen) {
  struct Case {
    int from, to;
  };
  // Each pair maps a grey level to its result at amount 15. 127 and 128 stay put, levels up to 16
  // become 0, and levels from 239 up become 255.
  const Case cases[] = {{0, 0},     {16, 0},    {17, 1},    {50, 39},   {126, 126}, {127, 127},
                        {128, 128}, {192, 201}, {200, 210}, {238, 254}, {239, 255}, {255, 255}};
  // One pixel per case. All three channels get the same level, so each channel is checked.
  auto bitmap = NewBitmap24(std::size(cases), 1);
  std::uint8_t* row = bitmap->ScanLine(0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = static_cast<std::uint8_t>(cases[i].from);
  BoostContrast(*bitmap, 15);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[3 * i + c], cases[i].to) << "from " << cases[i].from;
}

TEST(BitmapstuffContrast, FullAmountDoublesTheDistanceFromTheMiddle) {
  auto bitmap = NewBitmap24(256, 1);
  std::uint8_t* row = bitmap->ScanLine(0);
  for (int v = 0; v < 256; ++v)
    row[3 * v] = row[3 * v + 1] = row[3 * v + 2] = static_cast<std::uint8_t>(v);
  BoostContrast(*bitmap, 100);
  // Amount 100 gives 2v - 127 clamped. For example, 200 gives 273, which clamps to 255, and 64
  // gives 1.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(row[3 * v], ClampToByte(2 * v - 127)) << v;
  EXPECT_EQ(row[3 * 128], 129);
}

TEST(BitmapstuffContrast, ZeroAmountChangesNothingAndPaddingIsLeftAlone) {
  auto bitmap = NewBitmap24(1, 2);  // 3 pixel bytes and 1 padding byte per row
  bitmap->ScanLine(0)[0] = 40;
  // Byte 3 lies past the single pixel of row 0; a nonzero value there shows whether BoostContrast
  // writes past the pixels.
  bitmap->ScanLine(0)[3] = 0x05;
  BoostContrast(*bitmap, 0);
  EXPECT_EQ(bitmap->ScanLine(0)[0], 40);
  BoostContrast(*bitmap, 15);
  // Matches the amount-15 mapping: 40 becomes 28.
  EXPECT_EQ(bitmap->ScanLine(0)[0], 28);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 0x05);
}

TEST(BitmapstuffContrast, ConvertsTo24BitsFirst) {
  auto bitmap = NewBitmap24(2, 1);
  bitmap->SetPixelFormat(pf8bit);
  // The 8-bit bitmap is brought back to 24 bits before boosting; white stays white.
  BoostContrast(*bitmap, 15);
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap->GetPixel(0, 0), clWhite);
}

// The pipeline frames, then boosts: the white margin stays white and the
// silver outline becomes 201.
TEST(BitmapstuffContrast, OnAFramedCopy) {
  auto copy = RandomPicture(50, 40, 6);
  AddFrame(*copy, clWhite, clSilver, 3);
  BoostContrast(*copy, 15);
  // The silver outline level 192 becomes 201, as in the amount-15 table.
  EXPECT_EQ(copy->GetPixel(0, 0), RGB(201, 201, 201));
  EXPECT_EQ(copy->GetPixel(1, 1), clWhite);
  EXPECT_EQ(copy->GetPixel(2, 20), clWhite);
}

TEST(BitmapstuffContrast, ClampToByte) {
  EXPECT_EQ(ClampToByte(-5), 0);
  EXPECT_EQ(ClampToByte(0), 0);
  EXPECT_EQ(ClampToByte(77), 77);
  EXPECT_EQ(ClampToByte(255), 255);
  EXPECT_EQ(ClampToByte(256), 255);
  // INT_MIN is spelled as -2147483647 - 1 because 2147483648 does not fit in an int literal; it
  // clamps to 0.
  EXPECT_EQ(ClampToByte(-2147483647 - 1), 0);
}

}  // namespace
}  // namespace pinchpic
