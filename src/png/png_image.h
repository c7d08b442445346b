// TPNGObject: the PNG image class. An image is an ordered list of chunks, one per
// chunk of its file; the header chunk owns the decoded pixels. Reading, writing,
// drawing, and assignment to and from bitmaps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "png/png_chunk.h"
#include "png/png_critical_chunks.h"

namespace pinchpic {

// Row filter types; RowFilters holds bit n for filter type n.
enum TPNGFilter : std::uint8_t {
  pngFilterNone = 0,
  pngFilterSub = 1,
  pngFilterUp = 2,
  pngFilterAverage = 3,
  pngFilterPaeth = 4,
};
constexpr std::uint8_t FilterBit(TPNGFilter filter) {
  return static_cast<std::uint8_t>(1u << filter);
}

enum TTransparencyKind { TransparencyNone, TransparencyKey, TransparencyAlpha };

using TGammaTable = std::array<std::uint8_t, 256>;

class TPNGObject : public TGraphic {
 public:
  TPNGObject();
  ~TPNGObject() override;
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPNGObject"; }

  // To a TPNGObject: the destination copies this image. To a TBitmap (when there is
  // a header): the bitmap takes this image's size and pixels, alpha blended over
  // and key-coloured pixels showing what the bitmap held.
  void AssignTo(TPersistent* dest) override;
  // Null clears; a TPNGObject is copied; a TBitmap is encoded (AssignFromBitmapHandle).
  void Assign(TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() override { return m_chunks.Count() == 0; }
  int GetWidth() override;
  int GetHeight() override;
  // The header's palette (empty for true-colour images); EPNGHeaderNotPresent without one.
  TPalette GetPalette() override;
  void SetPalette(const TPalette& palette) override { SetPaletteHandle(palette, true); }
  bool GetTransparent() override { return TransparencyKind() != TransparencyNone; }
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Colour of one pixel; black outside the image.
  TColor ReadPixel(int x, int y);
  // Sets one pixel (nothing outside the image): the nearest palette index for colour
  // types 0 and 3, the red component as the grey level for type 4, the colour's
  // bytes otherwise.
  void WritePixel(int x, int y, TColor colour);

  // --- settings ---
  const TGammaTable& EncodeGamma() const { return m_encodeGamma; }
  const TGammaTable& DecodeGamma() const { return m_decodeGamma; }
  TGammaTable& EncodeGamma() { return m_encodeGamma; }
  TGammaTable& DecodeGamma() { return m_decodeGamma; }
  std::uint8_t RowFilters() const { return m_rowFilters; }
  void SetRowFilters(std::uint8_t filters) { m_rowFilters = filters & 0x1F; }
  std::uint8_t DeflateLevel() const { return m_deflateLevel; }
  // zlib levels are 0..9; larger values are taken as 9.
  void SetDeflateLevel(std::uint8_t level) { m_deflateLevel = level > 9 ? 9 : level; }
  std::int32_t IdatLimit() const { return m_idatLimit; }
  // Values below 65535 are stored as 65535.
  void SetIdatLimit(std::int32_t limit) { m_idatLimit = limit < 65535 ? 65535 : limit; }
  std::uint8_t InterlaceMode() const { return m_interlaceMode; }
  void SetInterlaceMode(std::uint8_t mode) { m_interlaceMode = mode; }

  // Bytes that compressed text chunks may still inflate to while a file is read.
  std::size_t TextBudget() const { return m_textBudget; }
  void SpendTextBudget(std::size_t bytes) {
    m_textBudget -= bytes < m_textBudget ? bytes : m_textBudget;
  }

  TPNGList& ChunkList() { return m_chunks; }
  const TPNGList& ChunkList() const { return m_chunks; }

  // Item 0 as the header chunk; EPNGHeaderNotPresent when there is none.
  TChunkIHDR& HeaderChunk() const;
  bool HasHeader() const;
  // Drops every chunk and resets both gamma tables.
  void ClearChunks();
  void ResetGamma();
  TTransparencyKind TransparencyKind() const;
  // The transparency chunk's key colour, black without one.
  TColor KeyColor() const;
  void SetPaletteHandle(const TPalette& palette, bool copyIntoColorTable);
  void CopyPNG(const TPNGObject& source);
  // Rebuilds the image from a bitmap: 1, 4 and 8-bit bitmaps become indexed images
  // with a palette of 2^bits entries, all others 8-bit RGB. With transparent set,
  // a transparency chunk keys the given colour.
  void AssignFromBitmapHandle(TBitmap& bitmap, bool transparent, TColor key);
  // The bitmap format the image is assigned as; Exception("") for a header outside
  // the table.
  TPixelFormat PixelFormatForBitmap() const;
  void DrawKeyed(TCanvas& canvas, TColor key, const TRect& rect);
  void DrawAlphaBlended(TCanvas& canvas, const TRect& rect);
  // w or h below 1 raises EPNGInvalidNewSize.
  void ResizeImage(int width, int height);

  // Turns rows of a one-row buffer (TChunkIHDR::HoldsOneRow) into the 24-bit
  // rows a working bitmap made from the whole image would hold, and hands
  // them to a sink. Made when the image data starts, with the chunks read
  // so far; the load checks afterwards that no later chunk changed what
  // the rows would have become.
  class RowStreamer {
   public:
    RowStreamer(TPNGObject& image, TRowSink& sink);
    ~RowStreamer();
    void Row(std::uint32_t y);

   private:
    TPNGObject& m_image;
    TRowSink& m_sink;
    int m_mode = 0;
    std::array<std::array<std::uint8_t, 3>, 256> m_byIndex{};
    std::array<bool, 256> m_known{};
    std::array<std::uint8_t, 256> m_alphaOf{};
    TColor m_key = 0;
    std::vector<std::uint8_t> m_row;
  };

 private:
  // What the conversion of the buffer to a bitmap depends on beyond the
  // buffer: transparency, key, colour table, palettes.
  std::vector<std::uint8_t> ConversionState() const;

  // The colour palette index i shows when drawn with alpha: the palette chunk's
  // entry, or the colour table's when the image has no palette chunk.
  TColor PaletteColorForBlend(unsigned index) const;
  void AssignToBitmap(TBitmap& bitmap);

  TGammaTable m_encodeGamma{};
  TGammaTable m_decodeGamma{};
  std::uint8_t m_rowFilters = FilterBit(pngFilterSub);
  std::uint8_t m_deflateLevel = 7;
  std::int32_t m_idatLimit = 65535;
  std::uint8_t m_interlaceMode = 0;
  std::size_t m_textBudget;
  TPNGList m_chunks;
  std::vector<std::uint8_t> m_streamedState;  // ConversionState() when rows began to stream
  bool m_streamingRows = false;
};

// Registers the chunk classes and TPNGObject for the extension "PNG" with the
// picture registry. Calling it again does nothing.
void RegisterPNGFormat();
// Removes TPNGObject from the picture registry and frees the chunk registry.
void UnregisterPNGFormat();

}  // namespace pinchpic
