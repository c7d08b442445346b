// TGIFSubImage: one frame of a GIF image - its image descriptor, local colour
// table, pixel indices (one byte per pixel, rows top to bottom, no padding) and
// the extensions that precede it in the file.
//
// A frame read from a file keeps its image data compressed until its pixels
// are wanted, and then only the indices the data holds (pixels it does not
// reach keep the fill value without taking memory). The whole width x height
// buffer is made only when a caller asks for it (Data, ScanLine) or edits it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gif/gif_colormap.h"
#include "gif/gif_extensions.h"
#include "gif/gif_item.h"
#include "platform/bitmap.h"

namespace pinchpic {

struct TGIFImageDescriptor {
  std::uint8_t Separator = 0x2C;
  std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  // bit 7 local colour table, bit 6 interlaced, bit 5 sorted, bits 0-2 size
  std::uint8_t PackedFields = 0;
};

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage* image);
  ~TGIFSubImage() override;
  std::string ClassName() const override { return "TGIFSubImage"; }

  // Sources: another frame (copied), a TBitmap (reduced to a palette when it is
  // not 1, 4 or 8 bits per pixel), any other graphic (turned into a bitmap
  // first); null clears.
  void Assign(TPersistent* source) override;
  // A TBitmap receives the rendered frame.
  void AssignTo(TPersistent* dest) override;
  // 2 when the local table is sorted or the frame has extensions, else 1.
  int RequiredVersion() const override;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  void Clear();
  // No pixel data, or a zero width or height.
  bool Empty() const {
    return m_form == PixelForm::kNone || m_descriptor.Width == 0 || m_descriptor.Height == 0;
  }

  int Left() const { return m_descriptor.Left; }
  int Top() const { return m_descriptor.Top; }
  int Width() const { return m_descriptor.Width; }
  int Height() const { return m_descriptor.Height; }
  TRect BoundsRect() const;
  // Moves and resizes the frame. A new size drops the rendered bitmap and mask
  // and reallocates zero-filled pixels (refused before allocating beyond the
  // image limits). A frame reaching past the screen widens (heightens) it, with
  // two warnings when the screen was not empty. Values must fit 16 bits.
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
  void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
  void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
  void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
  bool Interlaced() const { return m_descriptor.PackedFields & 0x40; }
  void SetInterlaced(bool value);
  const TGIFImageDescriptor& Descriptor() const { return m_descriptor; }

  // Pixel data (width x height bytes) or null when there is none. Decodes and
  // lays out the whole buffer when the frame holds its pixels otherwise.
  std::uint8_t* Data();
  std::size_t DataSize() const;
  // Row y; allocates the pixels when there are none ("Image is empty" for a
  // zero size); "Invalid pixel coordinates" outside the frame. Drops the caches.
  std::uint8_t* ScanLine(int y);
  std::uint8_t Pixels(int x, int y);
  void SetPixel(int x, int y, std::uint8_t index);
  // Row y's indices for reading, without laying out the whole buffer: a view of
  // the stored row, or of scratch filled with it. The frame must have pixels.
  const std::uint8_t* RowIndices(int y, std::vector<std::uint8_t>& scratch);
  // True while the frame's image data has not been decoded yet.
  bool Compressed() const { return m_form == PixelForm::kCoded; }

  TGIFLocalColorMap& ColorMap() { return m_colorMap; }
  // The local map when it has entries, else the global map when it has entries,
  // else the (empty) local map.
  TGIFColorMap& ActiveColorMap();
  TGIFExtensionList& Extensions() { return m_extensions; }

  bool Transparent() const { return m_transparent; }
  TGIFGraphicControlExtension* GraphicControlExtension() const { return m_gce; }

  // The frame's palette: rendered bitmap's, cached, the cube when rendering
  // dithers, the local table's, or the image's.
  TPalette GetPalette();
  void SetPalette(const TPalette& palette);
  // The frame rendered as an 8-bit bitmap (cached); null for an empty frame.
  TBitmap* Bitmap();
  // The colours of the rendered frame: the frame's palette, or the cube when
  // rendering dithers, padded with black to 256 entries.
  TPalette RenderPalette();
  // Renders the frame as Bitmap() does, handing each row of indices into
  // RenderPalette() to sink instead of keeping a bitmap (reports progress).
  void RenderRows(const std::function<void(int y, const std::uint8_t* row)>& sink);
  // 1-bit mask, set where the pixel is the transparent index; null when not transparent.
  TBitmap* Mask();
  // Drops the rendered bitmap, mask and palette (after the pixels or colours change).
  void Changed();

 private:
  friend class TGIFGraphicControlExtension;
  friend class TGIFLocalColorMap;

  // How the pixels are held: none; all width x height indices in m_data; the
  // values the image data gave, in the data's order, in m_values (pixels past
  // them have m_fill); the image data as read, in m_coded, not decoded yet.
  enum class PixelForm : std::uint8_t { kNone, kRows, kValues, kCoded };

  void AllocateData(bool fillTransparent);
  void DropPixels();
  // Decodes m_coded into m_values (counted against the image's frame budget).
  void Decode();
  // Lays out m_values (or decodes first) into the whole m_data buffer.
  void LayOutRows();
  void AssignFrame(TGIFSubImage& source);
  void AssignBitmap(TBitmap& source);
  void ImportPixels(TBitmap& bitmap);
  void AddMask(TBitmap& source);
  void Render();
  void BuildMask();
  void ReadDescriptorAndPixels(TStream& stream);

  TGIFImageDescriptor m_descriptor;
  PixelForm m_form = PixelForm::kNone;
  std::vector<std::uint8_t> m_data;
  std::vector<std::uint8_t> m_values;
  std::vector<std::uint8_t> m_coded;
  std::uint8_t m_fill = 0;
  TGIFLocalColorMap m_colorMap;
  TGIFExtensionList m_extensions;
  bool m_transparent = false;
  TGIFGraphicControlExtension* m_gce = nullptr;  // owned by m_extensions
  std::unique_ptr<TBitmap> m_bitmap;
  std::unique_ptr<TBitmap> m_mask;
  bool m_needMask = true;
  TPalette m_palette;  // cached; empty when none
};

}  // namespace pinchpic
