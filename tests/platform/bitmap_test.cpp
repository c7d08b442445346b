/*
 * Tests TBitmap's pixel storage and its Canvas: new pixels in each format, row padding, resizing,
 * error texts, size and memory limits, format conversion, palette lookup, drawing and deep copies.
 * Most tests build a small bitmap, write pixels through SetPixel, ScanLine or the Canvas, and read
 * them back with GetPixel or raw row bytes. One test replaces the process-wide available-memory
 * probe and must reset it to nullptr at its end, or later tests would keep the fake figure.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/pixel_buffer.h"

namespace pinchpic {
namespace {

TEST(Bitmap, NewBitmapsAreWhiteInEveryFormat) {
  // The paletted formats are included, so even their fresh pixels must read back as clWhite.
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.GetPixel(x, y), clWhite) << int(format);
  }
}

TEST(Bitmap, RowsArePaddedToFourBytes) {
  TBitmap bitmap;
  bitmap.SetSize(5, 2);
  // Five 24-bit pixels take 15 bytes, rounded up to 16; at one bit per pixel 5 bits need one byte,
  // padded to 4.
  EXPECT_EQ(bitmap.Stride(), 16u);  // 15 bytes of pixels, padded
  bitmap.SetPixelFormat(pf1bit);
  EXPECT_EQ(bitmap.Stride(), 4u);
}

TEST(Bitmap, ResizingKeepsTopLeftPixelsAndWhitensTheRest) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(0, 0, RGB(1, 2, 3));
  bitmap.SetPixel(1, 1, RGB(4, 5, 6));
  bitmap.SetSize(3, 1);
  EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(bitmap.GetPixel(1, 0), clWhite);
  EXPECT_EQ(bitmap.GetPixel(2, 0), clWhite);
}

TEST(Bitmap, ErrorsUseThePlatformTexts) {
  TBitmap bitmap;
  try {
    bitmap.SetWidth(-1);
    FAIL();
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "Invalid bitmap size");
  }
  bitmap.SetSize(2, 2);
  try {
    // Row 2 is one past the last row of a height-2 bitmap.
    bitmap.ScanLine(2);
    FAIL();
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "Scan line index out of range");
  }
  EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
  try {
    bitmap.SetPixelFormat(pfCustom);
    FAIL();
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "Invalid pixel format");
  }
}

TEST(Bitmap, RefusesSizesBeyondTheImageLimitBeforeAllocating) {
  TBitmap bitmap;
  // 32768 x 32768 is 2^30 pixels; Width staying 0 shows the failed call left the bitmap unchanged.
  EXPECT_THROW(bitmap.SetSize(1 << 15, 1 << 15), EInvalidGraphicOperation);
  EXPECT_EQ(bitmap.Width(), 0);
}

// Pixel storage asks the machine first: a picture that does not fit the
// available memory is refused with both figures instead of going to swap.
TEST(Bitmap, PicturesBeyondTheAvailableMemoryAreRefusedWithBothFigures) {
  struct Probe {
    static std::optional<std::uint64_t> HundredMB() { return std::uint64_t{100} << 20; }
    static std::optional<std::uint64_t> Unknown() { return std::nullopt; }
  };
  SetAvailableMemoryProbe(Probe::HundredMB);
  TBitmap bitmap;
  bitmap.SetSize(4000, 2000);  // 24 MB
  EXPECT_EQ(bitmap.Width(), 4000);
  TBitmap big;
  try {
    // 8000 x 5000 x 3 bytes is 120,000,000 bytes, about 114.4 units of 2^20, which the message
    // reports as 115 MB.
    big.SetSize(8000, 5000);  // 120 MB
    ADD_FAILURE() << "allocated";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "This picture needs 115 MB to load; only 100 MB are available");
  }
  EXPECT_EQ(big.Width(), 0);
  // Without the figure nothing is refused.
  SetAvailableMemoryProbe(Probe::Unknown);
  big.SetSize(8000, 5000);
  EXPECT_EQ(big.Width(), 8000);
  // nullptr puts back the real probe, which the next line checks can report a figure.
  SetAvailableMemoryProbe(nullptr);
  EXPECT_TRUE(AvailableMemory().has_value()) << "MemAvailable is read from /proc/meminfo";
}

TEST(Bitmap, FiveBitChannelsExpandByReplicatingTopBits) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf15bit);
  bitmap.SetSize(2, 1);
  std::uint8_t* row = bitmap.ScanLine(0);
  // pixel 0: red 31, green 0, blue 16; pixel 1: 5-6-5 checked below
  const unsigned v = 31u << 10 | 0u << 5 | 16u;
  row[0] = static_cast<std::uint8_t>(v), row[1] = static_cast<std::uint8_t>(v >> 8);
  bitmap.SetPixelFormat(pf24bit);
  const std::uint8_t* p = bitmap.ScanLine(0);
  EXPECT_EQ(p[2], 255);  // 31 -> 255
  EXPECT_EQ(p[1], 0);
  // Blue 16 becomes 128 | 4 = 132 once its top bits are repeated in the low three bits.
  EXPECT_EQ(p[0], 16 << 3 | 16 >> 2);  // 132

  TBitmap b16;
  b16.SetPixelFormat(pf16bit);
  b16.SetSize(1, 1);
  const unsigned w = 1u << 11 | 63u << 5 | 2u;
  b16.ScanLine(0)[0] = static_cast<std::uint8_t>(w);
  b16.ScanLine(0)[1] = static_cast<std::uint8_t>(w >> 8);
  // In 5-6-5 layout red 1 gives 8 | 0 = 8, green 63 (six bits) gives 252 | 3 = 255 and blue 2
  // gives 16.
  EXPECT_EQ(b16.GetPixel(0, 0), RGB(8, 255, 16));
}

TEST(Bitmap, ConversionToIndexedTakesTheNearestEntry) {
  TBitmap bitmap;
  bitmap.SetSize(3, 1);
  bitmap.SetPixel(0, 0, RGB(10, 10, 10));
  bitmap.SetPixel(1, 0, RGB(250, 240, 250));
  bitmap.SetPixel(2, 0, RGB(0, 0, 0));
  bitmap.SetPixelFormat(pf1bit);
  EXPECT_EQ(bitmap.GetPixel(0, 0), clBlack);
  EXPECT_EQ(bitmap.GetPixel(1, 0), clWhite);
  EXPECT_EQ(bitmap.GetPixel(2, 0), clBlack);
  // A one-bit format keeps a two-entry table, and each colour is matched to its nearest entry:
  // (10, 10, 10) goes to black and (250, 240, 250) to white.
  EXPECT_EQ(bitmap.Palette().size(), 2u);
}

TEST(Bitmap, PixelsBeyondTheColourTableReadAsBlack) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetPalette(TPalette{{255, 0, 0, 0}});
  bitmap.SetSize(2, 1);
  bitmap.ScanLine(0)[0] = 0;
  // The table has only entry 0, so index 200 lies outside it.
  bitmap.ScanLine(0)[1] = 200;
  EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(bitmap.GetPixel(1, 0), clBlack);
}

TEST(Canvas, RectangleDrawsAOnePixelOutlineAroundTheFill) {
  TBitmap bitmap;
  bitmap.SetSize(4, 3);
  bitmap.Canvas().BrushColor = RGB(0, 0, 255);
  bitmap.Canvas().PenColor = clSilver;
  // The right and bottom of Rect are exclusive, so the outline covers columns 0 and 3 and rows 0
  // and 2, leaving a 2 x 1 fill.
  bitmap.Canvas().Rectangle(Rect(0, 0, 4, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool edge = x == 0 || y == 0 || x == 3 || y == 2;
      EXPECT_EQ(bitmap.GetPixel(x, y), edge ? clSilver : RGB(0, 0, 255)) << x << "," << y;
    }
}

TEST(Canvas, DrawCopiesAtAnOffsetAndClipsAtTheEdges) {
  TBitmap picture;
  picture.SetSize(2, 2);
  picture.Canvas().BrushColor = RGB(9, 8, 7);
  picture.Canvas().FillRect(Rect(0, 0, 2, 2));
  TBitmap target;
  target.SetSize(3, 3);
  // At offset (2, 1) only the source's left column fits the 3 x 3 target; the rest is clipped.
  target.Canvas().Draw(2, 1, picture);
  EXPECT_EQ(target.GetPixel(2, 1), RGB(9, 8, 7));
  EXPECT_EQ(target.GetPixel(2, 2), RGB(9, 8, 7));
  EXPECT_EQ(target.GetPixel(1, 1), clWhite);
  EXPECT_EQ(target.GetPixel(2, 0), clWhite);
  // At (-1, -1) only source pixel (1, 1) lands inside, at (0, 0).
  target.Canvas().Draw(-1, -1, picture);
  EXPECT_EQ(target.GetPixel(0, 0), RGB(9, 8, 7));
  EXPECT_EQ(target.GetPixel(1, 0), clWhite);
}

TEST(Bitmap, AssignCopiesPixelsFormatAndPalette) {
  TBitmap source;
  source.SetPixelFormat(pf4bit);
  source.SetSize(3, 2);
  source.SetPixel(1, 1, RGB(255, 0, 0));
  TBitmap copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.PixelFormat(), pf4bit);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.GetPixel(1, 1), RGB(255, 0, 0));
  source.SetPixel(1, 1, clWhite);
  EXPECT_EQ(copy.GetPixel(1, 1), RGB(255, 0, 0));  // a deep copy
}

}  // namespace
}  // namespace pinchpic
