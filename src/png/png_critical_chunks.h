// The critical chunks: the header chunk, which also owns the decoded pixels (a
// device-independent bitmap: colour table, pixel rows and an alpha plane), the
// palette chunk, the image-data chunk and the end chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/palette.h"
#include "platform/pixel_buffer.h"
#include "platform/types.h"
#include "png/png_chunk.h"

namespace pinchpic {

// One colour-table entry of the image buffer, in the byte order of a DIB.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

// The seven header values, with their widths as stored in a file.
struct TPNGHeaderValues {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colorType = 0;
  std::uint8_t compressionMethod = 0;
  std::uint8_t filterMethod = 0;
  std::uint8_t interlaceMethod = 0;
};

// Bits per pixel of the image buffer for a colour type and bit depth; 0 for a pair
// PNG does not define.
unsigned DibBitsPerPixel(std::uint8_t colorType, std::uint8_t bitDepth);

class TChunkIHDR : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkIHDR)

 public:
  void CopyFrom(const TChunk& source) override;
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  const TPNGHeaderValues& Values() const { return m_values; }
  std::uint32_t Width() const { return m_values.width; }
  std::uint32_t Height() const { return m_values.height; }
  std::uint8_t BitDepth() const { return m_values.bitDepth; }
  std::uint8_t ColorType() const { return m_values.colorType; }
  // Sets the header values and makes a fresh image buffer for them (PrepareDib).
  // The values must be a pair of the DIB table and within the image limits.
  // With oneRow the buffer holds a single row that every row index names: a
  // load whose rows go to a row sink as they are decoded.
  void SetValues(const TPNGHeaderValues& values, bool oneRow = false);
  bool HoldsOneRow() const { return m_oneRow; }

  // --- the image buffer ---
  // Colour types 0, 3 and 4 index a colour table.
  bool UsesColorTable() const { return m_usesColorTable; }
  unsigned BitsPerPixel() const { return m_bitsPerPixel; }
  // Bytes per buffer row: ((bits per pixel x width + 31) div 32) x 4.
  std::size_t DibStride() const { return m_stride; }
  // Image row y (0 = top); y must be below the height.
  std::uint8_t* Row(std::uint32_t y) { return m_bits.data() + m_stride * RowIndex(y); }
  const std::uint8_t* Row(std::uint32_t y) const { return m_bits.data() + m_stride * RowIndex(y); }
  // Colour types 4 and 6 carry width x height alpha bytes, top row first.
  bool HasAlphaPlane() const { return m_alpha.size() > 0; }
  std::uint8_t* AlphaRow(std::uint32_t y) {
    return m_alpha.data() + std::size_t{Width()} * RowIndex(y);
  }
  const std::uint8_t* AlphaRow(std::uint32_t y) const {
    return m_alpha.data() + std::size_t{Width()} * RowIndex(y);
  }

  // The 256-entry colour table and its colours-used count.
  std::array<TRGBQuad, 256>& ColorTable() { return m_colorTable; }
  const std::array<TRGBQuad, 256>& ColorTable() const { return m_colorTable; }
  std::uint32_t ColorsUsed() const { return m_colorsUsed; }
  // The colour an index shows: its colour-table entry, black beyond the colours used.
  TColor IndexColor(unsigned index) const;
  // The logical palette, present (non-empty) exactly when the colour table is used.
  const TPalette& PaletteHandle() const { return m_palette; }

  // Zeroes and rebuilds the buffer from the header values (colour table, rows,
  // alpha plane, palette).
  void PrepareDib();
  void ReleaseDib();
  // Reads up to 256 palette entries into the colour table; colours used = their count.
  void CopyPaletteToColorTable(const TPalette& palette);
  // Without a colour table the palette is dropped; otherwise it becomes the image's
  // palette, and with copy also its colour table.
  void SetPaletteHandle(TPalette palette, bool copy);
  // A grey ramp of 2^d entries (256 for d = 16) through the owner's DecodeGamma.
  TPalette MakeGrayRamp(unsigned bitDepth) const;
  // A ramp of count entries (2 or more): entry n is DecodeGamma[n x 255 / (count - 1)].
  TPalette GrayRampOfSize(unsigned count) const;
  // New width and height; the top-left part survives, new pixels are zero and,
  // for the alpha plane, opaque.
  void ResizeImage(std::uint32_t width, std::uint32_t height);
  // Copies the buffer of another header of the same values.
  void CopyImageFrom(const TChunkIHDR& source);

 private:
  std::size_t RowIndex(std::uint32_t y) const { return m_oneRow ? 0 : y; }

  TPNGHeaderValues m_values;
  bool m_oneRow = false;
  bool m_usesColorTable = false;
  unsigned m_bitsPerPixel = 0;
  std::size_t m_stride = 0;
  std::array<TRGBQuad, 256> m_colorTable{};
  std::uint32_t m_colorsUsed = 0;
  PixelBuffer m_bits;
  PixelBuffer m_alpha;
  TPalette m_palette;
};

class TChunkPLTE : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkPLTE)

 public:
  void CopyFrom(const TChunk& source) override;
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  std::uint32_t EntryCount() const { return m_entryCount; }
  void SetEntryCount(std::uint32_t count) { m_entryCount = count; }
  // Colour-table entry i as blue (bits 0..7), green (8..15), red (16..23); raises
  // EPngError "There is no such palette entry." when i is not below EntryCount.
  std::uint32_t Entry(std::uint32_t index) const;

 private:
  std::uint32_t m_entryCount = 0;
};

class TChunkIDAT : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkIDAT)

 public:
  // Decodes the whole image into the header's buffer, following the consecutive
  // "IDAT" chunks of the stream itself.
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  // Compresses the header's buffer into one or more framed "IDAT" chunks.
  bool WriteTo(TStream& stream) override;
};

class TChunkIEND : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkIEND)
};

}  // namespace pinchpic
