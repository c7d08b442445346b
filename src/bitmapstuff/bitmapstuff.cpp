/*
 * Makes 24-bit working bitmaps, turns a loaded graphic into one, and calls the resampler with a
 * size taken either from width and height or from a rectangle's right and bottom. AddFrame chains
 * these helpers: it resamples the picture into the inner rectangle, paints a full-size bitmap in
 * the fill colour, draws the inner copy at the margin offset, and only then assigns the result
 * back. BoostContrast maps every colour byte through a 256-entry table.
 */
#include "bitmapstuff/bitmapstuff.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace pinchpic {

std::unique_ptr<TBitmap> NewBitmap24(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  return bitmap;
}

TRect GraphicRect(TGraphic& graphic) {
  return Rect(0, 0, graphic.Width(), graphic.Height());
}

std::unique_ptr<TBitmap> NewBitmapForRect(const TRect& rect) {
  // Right and bottom serve as the size because the rectangles from GraphicRect start at (0, 0).
  return NewBitmap24(rect.right, rect.bottom);
}

std::unique_ptr<TBitmap> GraphicToBitmap(TGraphic& graphic) {
  auto bitmap = NewBitmap24(graphic.Width(), graphic.Height());
  bitmap->SetTransparent(graphic.GetTransparent());
  if (graphic.ConvertsByDrawing())
    bitmap->Canvas().Draw(0, 0, graphic);
  else
    bitmap->Assign(&graphic);
  bitmap->SetPalette(graphic.GetPalette());
  return bitmap;
}

std::unique_ptr<TBitmap> ResampleBitmap(TBitmap& source, int width, int height,
                                        ResamplingFilterKind filter) {
  auto result = NewBitmap24(width, height);
  result->SetPalette(source.GetPalette());
  ResampleImage(width, height, filter, 0.0f, source, *result);
  return result;
}

std::unique_ptr<TBitmap> ResampleToRect(TBitmap& source, const TRect& rect,
                                        ResamplingFilterKind filter) {
  return ResampleBitmap(source, rect.right, rect.bottom, filter);
}

void AddFrame(TBitmap& bitmap, TColor fill, TColor pen, int frameWidth) {
  TRect rect = GraphicRect(bitmap);
  auto frame = NewBitmapForRect(rect);
  if (frameWidth > 0) {
    // Only right and bottom are used, as the inner size (W - 2b) x (H - 2b);
    // a negative one is refused by the bitmap layer before anything changes.
    const std::int64_t margin = 2 * std::int64_t{frameWidth};
    // Example: a 100 x 80 picture with frameWidth 10 gives (20, 20, 80, 60). The inner copy is
    // then 80 x 60 and is drawn at (10, 10).
    rect = Rect(static_cast<std::int32_t>(std::min<std::int64_t>(margin, INT32_MAX)),
                static_cast<std::int32_t>(std::min<std::int64_t>(margin, INT32_MAX)),
                static_cast<std::int32_t>(std::max<std::int64_t>(rect.right - margin, -1)),
                static_cast<std::int32_t>(std::max<std::int64_t>(rect.bottom - margin, -1)));
  }
  auto inner = ResampleToRect(bitmap, rect, rfLanczos3);
  if (pen != 0)
    FillAndOutlineBitmap(*frame, fill, pen);
  else
    FillBitmap(*frame, fill);
  frame->Canvas().Draw(frameWidth, frameWidth, *inner);
  // Every step that can throw comes before this assignment, so a failure leaves the bitmap as it
  // was.
  bitmap.Assign(frame.get());
}

void FillBitmap(TBitmap& bitmap, TColor colour) {
  TCanvas& canvas = bitmap.Canvas();
  canvas.BrushColor = colour;
  canvas.FillRect(GraphicRect(bitmap));
}

void FillAndOutlineBitmap(TBitmap& bitmap, TColor fill, TColor pen) {
  TCanvas& canvas = bitmap.Canvas();
  canvas.BrushColor = fill;
  canvas.PenColor = pen;
  canvas.Rectangle(GraphicRect(bitmap));
}

void BoostContrast(TBitmap& bitmap, int amount) {
  // 64-bit so that amounts far outside 0..100 cannot overflow; the results
  // are clamped to bytes anyway.
  const std::int64_t k =
      amount == 100
          ? 255
          : static_cast<std::int64_t>(std::trunc(static_cast<long double>(amount) / 100 * 255));
  bitmap.SetPixelFormat(pf24bit);
  std::array<std::uint8_t, 256> mapped;
  for (std::int64_t v = 0; v < 256; ++v) {
    // With the pipeline's 15, k = Trunc(38.25) = 38. Then v = 200 becomes 200 + 73 * 38 / 255 =
    // 210, and v = 50 becomes 50 - 77 * 38 / 255 = 39.
    const std::int64_t boosted = v > 127 ? v + ((v - 127) * k) / 255 : v - ((127 - v) * k) / 255;
    mapped[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(boosted < 0     ? 0
                                                                    : boosted > 255 ? 255
                                                                                    : boosted);
  }
  // Only width x 3 bytes of each row are mapped, and blue, green and red bytes all go through the
  // same table.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(bitmap.Width());
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (std::size_t x = 0; x < rowBytes; ++x) row[x] = mapped[row[x]];
  }
}

int ClampToByte(int value) {
  return value < 0 ? 0 : value > 255 ? 255 : value;
}

}  // namespace pinchpic
