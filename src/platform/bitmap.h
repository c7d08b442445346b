// TBitmap: the platform bitmap. Pixel formats 1/4/8 bits with a colour table,
// 15 bits (5-5-5), 16 bits (5-6-5), 24 bits (blue, green, red) and 32 bits
// (blue, green, red, unused). Rows are padded to 4 bytes and row 0 is the top
// row. A new bitmap is white. TCanvas is the little drawing surface the system
// uses: fill, one-pixel outline, draw a graphic at an offset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphic.h"
#include "platform/pixel_buffer.h"

namespace pinchpic {

enum TPixelFormat : std::uint8_t {
  pfDevice,  // treated as pf24bit
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom,  // never valid for a bitmap: raises "Invalid pixel format"
};

int BitsPerPixel(TPixelFormat format);
bool IsIndexedFormat(TPixelFormat format);

// Palette index of pixel x in a row of 1, 4 or 8 bits per pixel (most
// significant bits first).
inline unsigned PackedIndexAt(const std::uint8_t* row, std::uint32_t x, unsigned bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default:
      return row[x];
  }
}

// Sets pixel x of such a row to index, leaving the other pixels of its byte alone.
inline void PutPackedIndex(std::uint8_t* row, std::uint32_t x, unsigned bitsPerPixel,
                           unsigned index) {
  switch (bitsPerPixel) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>(index & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4:
      row[x >> 1] = (x & 1) ? static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F))
                            : static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | (index & 0x0F) << 4);
      break;
    default:
      row[x] = static_cast<std::uint8_t>(index);
      break;
  }
}

class TBitmap;

class TCanvas {
 public:
  // target: the bitmap drawn on (not owned); null for canvases that record instead.
  explicit TCanvas(TBitmap* target) : m_target(target) {}
  virtual ~TCanvas() = default;

  TColor BrushColor = clWhite;
  TColor PenColor = clBlack;

  // Fills r (right and bottom exclusive, clipped to the bitmap) with the brush colour.
  virtual void FillRect(const TRect& r);
  // Fills r with the brush and draws its outermost ring of pixels with a solid
  // one-pixel pen.
  virtual void Rectangle(const TRect& r);
  // Draws graphic with its top-left corner at (x, y), unscaled.
  virtual void Draw(int x, int y, TGraphic& graphic);

  TColor GetPixel(int x, int y);
  void SetPixel(int x, int y, TColor colour);

  // The bitmap behind this canvas, or null.
  TBitmap* Bitmap() const { return m_target; }

 private:
  TBitmap* m_target;  // not owned
};

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TBitmap"; }

  int GetWidth() override { return m_width; }
  int GetHeight() override { return m_height; }
  void SetWidth(int value) override { SetSize(value, m_height); }
  void SetHeight(int value) override { SetSize(m_width, value); }
  // Resizes, keeping the old pixels at the top left; new pixels are white.
  // A negative size raises "Invalid bitmap size".
  void SetSize(int width, int height);
  bool GetEmpty() override { return m_width == 0 || m_height == 0; }
  // Drops the image: 0 x 0, pixel format and palette kept.
  void ReleaseImage();

  TPixelFormat PixelFormat() const { return m_format; }
  // Converts the pixels to the new format (colours kept as far as the format allows).
  void SetPixelFormat(TPixelFormat format);
  int BitsPerPixel() const { return pinchpic::BitsPerPixel(m_format); }

  // Row y (0 = top); raises "Scan line index out of range" outside 0..height-1.
  std::uint8_t* ScanLine(int y);
  const std::uint8_t* ScanLine(int y) const;
  std::size_t Stride() const { return m_stride; }
  std::uint8_t* Bits() { return m_pixels.data(); }
  const std::uint8_t* Bits() const { return m_pixels.data(); }

  // The colour table for indexed formats; any palette given to the bitmap otherwise.
  TPalette GetPalette() override { return m_palette; }
  const TPalette& Palette() const { return m_palette; }
  // Replaces the colour table (indexed formats) without touching the pixels.
  void SetPalette(const TPalette& palette) override;

  TColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TColor colour);

  // Transparent colour: the bottom-left pixel's colour until one is set.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor colour);

  TCanvas& Canvas();

  void Assign(TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Reads a BMP file (see bmp_codec.h).
  void LoadFromStream(TStream& stream) override;
  // Writes a 24-bit BMP file.
  void SaveToStream(TStream& stream) override;

  // Reads one row as 0xBBGGRR colours (width entries).
  void ReadRowColors(int y, TColor* out) const;
  // Writes one row from 0xBBGGRR colours; indexed formats take the nearest entry.
  void WriteRowColors(int y, const TColor* in);

 protected:
  void Changed() override;

 private:
  void Allocate(int width, int height, TPixelFormat format, PixelBuffer& out,
                std::size_t& stride) const;
  void FillWhite(PixelBuffer& buffer, std::size_t stride, int height) const;

  int m_width = 0;
  int m_height = 0;
  TPixelFormat m_format = pf24bit;
  std::size_t m_stride = 0;
  PixelBuffer m_pixels;
  TPalette m_palette;
  TColor m_transparentColor = clNone;  // clNone: automatic
  std::unique_ptr<TCanvas> m_canvas;
};

}  // namespace pinchpic
