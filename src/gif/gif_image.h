// TGIFImage: a GIF image in memory as a tree that mirrors the file - header
// (logical screen and global colour table), frames, trailer - loadable and
// savable like any graphic, and assignable to and from TBitmap.
//
// Saving a picture: set the reduction method, Assign a bitmap (its colours are
// reduced into one frame), SaveToStream. Loading: LoadFromStream, then assign
// the image to a TBitmap, which receives the first frame on the logical screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gif/gif_colormap.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_frame.h"
#include "gif/gif_item.h"
#include "gif/gif_types.h"
#include "platform/bitmap.h"
#include "platform/checked_math.h"
#include "platform/graphic.h"

namespace pinchpic {

struct TGIFScreenDescriptor {
  std::uint16_t ScreenWidth = 0, ScreenHeight = 0;
  // bit 7 global table, bits 4-6 colour resolution, bit 3 sorted, bits 0-2 size
  std::uint8_t PackedFields = 0;
  std::uint8_t BackgroundColorIndex = 0;
  std::uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImage* image);
  std::string ClassName() const override { return "TGIFHeader"; }
  // From a header: global colours, screen size, flags, background and aspect
  // ratio. From a colour map: the global map takes its colours.
  void Assign(TPersistent* source) override;
  // 2 when the global table is sorted or the aspect ratio is not 0.
  int RequiredVersion() const override;
  // Signature with the image's required version, screen descriptor, global table.
  void SaveToStream(TStream& stream) override;
  // "Invalid GIF signature" unless "GIF" (any case) starts the data or follows 4 other bytes.
  void LoadFromStream(TStream& stream) override;

  TGIFGlobalColorMap& ColorMap() { return m_colorMap; }
  TGIFScreenDescriptor& Descriptor() { return m_descriptor; }
  const TGIFScreenDescriptor& Descriptor() const { return m_descriptor; }
  // Recomputes the packed flags from the colour tables of the image.
  void Prepare();

 private:
  TGIFScreenDescriptor m_descriptor;
  TGIFGlobalColorMap m_colorMap;
};

class TGIFTrailer : public TGIFItem {
 public:
  explicit TGIFTrailer(TGIFImage* image) : TGIFItem(image) {}
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  // Any byte but ";" warns "Invalid Image trailer"; the end of the data is fine.
  void LoadFromStream(TStream& stream) override;
};

// The frames of an image, in file order.
class TGIFImageList : public TGIFList {
 public:
  explicit TGIFImageList(TGIFImage* image) : TGIFList(image) {}
  std::string ClassName() const override { return "TGIFImageList"; }
  TGIFSubImage* Frames(int index) const { return static_cast<TGIFSubImage*>(Items(index)); }
  // Reads frames until ";", an unknown block ("Unknown GIF block type") or the end.
  void LoadFromStream(TStream& stream, TPersistent* parent) override;
};

class TGIFImage : public TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TGIFImage"; }

  // Another TGIFImage: copied. A TBitmap or other graphic: becomes the only
  // frame, its colours reduced by ReductionMethod. Null: clear. A bitmap larger
  // than 65535 in either direction raises GIFException (GIF cannot hold it).
  void Assign(TPersistent* source) override;
  // A TBitmap receives the composite bitmap: the first frame on the logical
  // screen, drawn straight into it unless the composite is cached already.
  void AssignTo(TPersistent* dest) override;
  // Draws the composite bitmap, unscaled.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool Equals(const TGraphic* other) const { return other == this; }
  bool GetEmpty() override { return m_images.Count() == 0; }
  int GetWidth() override { return m_header.Descriptor().ScreenWidth; }
  int GetHeight() override { return m_header.Descriptor().ScreenHeight; }
  // Smaller than a frame's extent raises "Image width (height) too small for contained frames".
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  TPalette GetPalette() override;
  void SetPalette(const TPalette& palette) override;
  void LoadFromStream(TStream& stream) override;
  // "Unsupported GIF version" for an image without frames, before writing anything.
  void SaveToStream(TStream& stream) override;

  // Calls OnCodecWarning when it is set.
  virtual void ReportWarning(TPersistent* sender, int severity, const std::string& message);

  TGIFHeader& Header() { return m_header; }
  TGIFImageList& Images() { return m_images; }
  TGIFGlobalColorMap& GlobalColorMap() { return m_header.ColorMap(); }
  int FrameCount() const { return m_images.Count(); }
  TGIFSubImage* Frame(int index) const { return m_images.Frames(index); }
  // A graphic becomes a new frame assigned from it; a frame is copied; anything
  // else raises "Object type not supported for operation". Returns the position.
  int Add(TPersistent* source);
  // Appends a frame built by the caller.
  int Add(std::unique_ptr<TGIFSubImage> frame);
  void Clear();

  // 1 ("87a") or 2 ("89a") from the frames; 0 without frames.
  int RequiredVersion() const;
  // Largest bits per index of the global and local tables.
  int BitsPerPixel();
  // Largest of (global bits - 1) and every frame's (local bits - 1).
  int ColorResolution();
  // Widens the screen to cover every frame.
  void GrowScreen();

  // The first frame on the logical screen (cached); null without frames.
  TBitmap* CompositeBitmap();
  // Rendering dithers when roDither is set and roAutoDither is clear or the
  // display is a palette device.
  bool DoDither() const;

  TReductionMethod ReductionMethod() const { return m_reductionMethod; }
  // Takes effect on the next Assign.
  void SetReductionMethod(TReductionMethod value) { m_reductionMethod = value; }
  int QuantizeBits() const { return m_quantizeBits; }
  void SetQuantizeBits(int value) { m_quantizeBits = value; }
  TDitherMethod DitherMethod() const { return m_ditherMethod; }
  void SetDitherMethod(TDitherMethod value) { m_ditherMethod = value; }
  TEncoderKind EncoderKind() const { return m_encoderKind; }
  void SetEncoderKind(TEncoderKind value) { m_encoderKind = value; }
  TGIFRenderOptions RenderOptions() const { return m_renderOptions; }
  void SetRenderOptions(TGIFRenderOptions value);
  // Painter settings, kept and copied for callers that animate the image.
  int ThreadPriority = 3;
  int AnimationSpeed = 100;
  TColor DrawBackgroundColor = clNone;
  int ForceFrame = -1;

  TGIFWarningEvent OnCodecWarning;

  // For the image's parts: progress, change notification and cache control.
  using TGraphic::Progress;
  void NotifyChanged() { Changed(); }
  void DropComposite() {
    m_composite.reset();
    m_compositePalette.clear();
  }
  void DropPalette() { m_palette.clear(); }
  bool PaletteModified() const { return m_paletteModified; }
  // Counts the pixels of a frame decoded from the file against
  // FramePixelBudget, the pixels all frames of one file may hold together, so
  // that a caller asking for every frame of a small file of many huge frames
  // cannot be made to hold unbounded memory. Raises GIFException past it.
  void ReserveFramePixels(std::uint64_t pixels);
  std::uint64_t FramePixelBudget = 4 * kMaxImagePixels;

 private:
  void AssignImage(TGIFImage& source);
  // Makes dest the composite bitmap (see CompositeBitmap).
  void DrawComposite(TBitmap& dest);

  TGIFHeader m_header;
  TGIFImageList m_images;
  TGIFTrailer m_trailer;
  TPalette m_palette;  // cached; empty when none
  std::unique_ptr<TBitmap> m_composite;
  // The palette of the composite last drawn straight into a caller's bitmap.
  TPalette m_compositePalette;
  TReductionMethod m_reductionMethod;
  int m_quantizeBits;
  TDitherMethod m_ditherMethod;
  TEncoderKind m_encoderKind;
  TGIFRenderOptions m_renderOptions;
  bool m_paletteModified = false;
  bool m_queryingPalette = false;
  std::uint64_t m_framePixels = 0;  // pixels of the frames decoded from the file
};

// Registers TGIFImage for ".gif" ("GIF Image") with the picture registry, once.
void RegisterGIFFormat();
void UnregisterGIFFormat();

}  // namespace pinchpic
