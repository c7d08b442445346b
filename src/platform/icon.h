// TIcon: a Windows icon (.ico). Loading keeps the largest entry, and of equal
// sizes the deepest colour. Entries are BMP-style (1/4/8/16/24/32-bit XOR image
// with an AND mask, or 32-bit with alpha) or PNG-compressed; the latter are read
// by whatever class the format registry holds for "png", so this layer depends on
// no codec. Drawing composites the icon over what the canvas already shows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"

namespace pinchpic {

inline constexpr const char* kIconInvalid = "Icon image is not valid";
inline constexpr const char* kIconSizeFixed = "The size of an icon cannot be changed";
inline constexpr const char* kIconNeedsPng =
    "This icon is PNG-compressed and no PNG reader is available";

class TIcon : public TGraphic {
 public:
  TIcon();
  ~TIcon() override;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TIcon"; }

  int GetWidth() override;
  int GetHeight() override;
  // An icon's size comes from its file: raises EInvalidGraphicOperation.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  bool GetEmpty() override;
  bool ConvertsByDrawing() const override { return true; }

  // Draws the icon with its top left at rect's: masked pixels keep the canvas's
  // pixels, alpha blends over them.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Reads an .ico file; bad files raise EInvalidGraphic("Icon image is not valid").
  void LoadFromStream(TStream& stream) override;
  // Writes the icon file as it was read.
  void SaveToStream(TStream& stream) override;

 private:
  enum class Transparency { kOpaque, kMask, kAlpha };
  void LoadDibEntry(std::span<const std::uint8_t> entry);
  void LoadPngEntry(std::span<const std::uint8_t> entry);

  std::vector<std::uint8_t> m_file;      // the whole .ico as read
  std::unique_ptr<TBitmap> m_colours;    // BMP entries: the XOR image
  std::vector<std::uint8_t> m_coverage;  // per pixel, top row first: AND mask (0 = masked) or alpha
  Transparency m_transparency = Transparency::kOpaque;
  std::unique_ptr<TGraphic> m_png;  // PNG entries: the registry's png class
};

}  // namespace pinchpic
