/*
 * Converts a decoded picture's pixels from the ICC profile its load noted to sRGB. ConvertToSrgb
 * warns and stops on a damaged profile, then builds an IccToSrgb transform. A CMYK profile on a
 * JPEG is applied to ink rows decoded again through ConvertJpegInks. Otherwise the transform runs
 * over an indexed bitmap's palette or over each 24-bit row of working.
 */
#include "app/color_profile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "color/icc_transform.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/graphic.h"
#include "platform/jpeg_image.h"
#include "platform/warnings.h"

namespace pinchpic {

namespace {

// A printf pattern whose %s takes the reason: kProfileDamaged, or the text left in why.
constexpr const char* kProfileNotApplied = "%s; the colours are as stored";
constexpr const char* kProfileDamaged = "the colour profile is damaged";

// A CMYK JPEG at the working bitmap's size, converted from its ink amounts.
// False when the file is not one (its colours were not stored as CMYK).
bool ConvertJpegInks(TJPEGImage& jpeg, const IccToSrgb& transform, TBitmap& working) {
  // False here leads the caller, with inks set, to its "does not fit" warning.
  if (jpeg.Width() != working.Width() || jpeg.Height() != working.Height()) return false;
  working.SetPixelFormat(pf24bit);
  return DecodeJpegInkRows(jpeg.Data(), jpeg.DecodeOptions(), [&](int y, const std::uint8_t* ink) {
    // Rows at or past working's height are skipped, so extra decoded rows never write outside the
    // bitmap.
    if (y < working.Height()) transform.ConvertRow(ink, working.ScanLine(y), working.Width());
  });
}

}  // namespace

void ConvertToSrgb(TGraphic& graphic, TBitmap& working) {
  const TPictureNotes& notes = graphic.Notes();
  if (notes.iccProfile.empty() && !notes.iccProfileDamaged) return;
  std::string why;
  if (notes.iccProfileDamaged) {
    GraphicWarning(Fmt(kProfileNotApplied, kProfileDamaged));
    return;
  }
  auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic);
  const bool inks = IccColorSpace(notes.iccProfile) == "CMYK" && jpeg != nullptr;
  const auto transform =
      IccToSrgb::Create(notes.iccProfile, inks ? IccRowLayout::Cmyk : IccRowLayout::Bgr, why);
  if (transform && inks && ConvertJpegInks(*jpeg, *transform, working)) return;
  // With inks set this is reached only after the ink decode failed, so that reason replaces
  // Create's.
  if (!transform || inks) {
    if (transform) why = "the colour profile does not fit the picture's colours";
    GraphicWarning(Fmt(kProfileNotApplied, why.c_str()));
    return;
  }
  // A picture of palette indexes changes with its palette.
  if (IsIndexedFormat(working.PixelFormat())) {
    TPalette palette = working.Palette();
    std::vector<std::uint8_t> in, out(3 * palette.size());
    // The palette is laid out as one BGR row, so a single ConvertRow call handles every colour.
    for (const TPaletteEntry& e : palette) in.insert(in.end(), {e.peBlue, e.peGreen, e.peRed});
    transform->ConvertRow(in.data(), out.data(), static_cast<int>(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i) {
      palette[i].peBlue = out[3 * i];
      palette[i].peGreen = out[3 * i + 1];
      palette[i].peRed = out[3 * i + 2];
    }
    working.SetPalette(palette);
    return;
  }
  working.SetPixelFormat(pf24bit);
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(working.Width()));
  for (int y = 0; y < working.Height(); ++y) {
    std::uint8_t* line = working.ScanLine(y);
    // ConvertRow reads from row and writes into line, so the row is copied out first.
    std::copy(line, line + row.size(), row.begin());
    transform->ConvertRow(row.data(), line, working.Width());
  }
}

}  // namespace pinchpic
