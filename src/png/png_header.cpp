/*
 * Handles the header chunk and the pixel buffer it owns. ReadBody checks the 13-byte payload and
 * the size against the stream, then SetValues stores the values and PrepareDib rebuilds the
 * buffers. Pixels are held in padded rows of 1, 4, 8 or 24 bits, and colour types 4 and 6 add an
 * unpadded alpha plane of one byte per pixel. Grey, indexed and grey-alpha types also get a colour
 * table and a palette. With a row sink and no interlacing, only one row is held.
 */
#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/streams.h"
#include "png/png_errors.h"
#include "png/png_image.h"
#include "png/png_io.h"
#include "png/png_rows.h"

namespace pinchpic {

// Gives the buffer's bits per pixel for a colour type and depth; 0 marks a pair PNG does not
// define, which callers refuse. Example: type 6 at depth 16 gives 24, its alpha going to the
// separate plane.
unsigned DibBitsPerPixel(std::uint8_t colorType, std::uint8_t bitDepth) {
  switch (colorType) {
    case 0:
      switch (bitDepth) {
        case 1:
          return 1;
        case 2:  // kept as 4-bit indices 0, 5, 10, 15 into a 16-entry ramp
        case 4:
          return 4;
        case 8:
        case 16:
          return 8;
      }
      return 0;
    case 3:
      switch (bitDepth) {
        case 1:
          return 1;
        case 2:
        case 4:
          return 4;
        case 8:
          return 8;
      }
      return 0;
    case 4:
      // Grey with alpha keeps an 8-bit grey index here; the alpha goes to the plane.
      return bitDepth == 8 || bitDepth == 16 ? 8 : 0;
    case 2:
    case 6:
      return bitDepth == 8 || bitDepth == 16 ? 24 : 0;
  }
  return 0;
}

TChunkIHDR::TChunkIHDR(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunkIHDR::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  // A payload shorter than the 13 header bytes is a broken header.
  ByteReader p(std::span<const std::uint8_t>(Payload(), PayloadSize()),
               [] { throw EPngInvalidIHDR(); });
  TPNGHeaderValues values;
  // Fields are read big-endian in the header's fixed order.
  values.width = p.u32be();
  values.height = p.u32be();
  values.bitDepth = p.u8();
  values.colorType = p.u8();
  values.compressionMethod = p.u8();
  values.filterMethod = p.u8();
  values.interlaceMethod = p.u8();
  // The order of these checks decides which exception a header with several faults raises.
  if (values.width > 65535 || values.height > 65535) throw EPNGSizeExceeds();
  if (values.compressionMethod != 0) throw EPNGUnknownCompression();
  if (values.interlaceMethod > 1) throw EPNGUnknownInterlace();
  // An empty picture, or a colour type and bit depth PNG does not define, has no
  // buffer layout; refuse it before anything is allocated.
  if (values.width == 0 || values.height == 0) throw EPngInvalidIHDR();
  if (DibBitsPerPixel(values.colorType, values.bitDepth) == 0) throw EPngInvalidIHDR();
  if (!ImageSizeAllowed(values.width, values.height)) throw EPNGSizeExceeds();
  // Deflate cannot compress better than 1032:1, so a header whose image data
  // cannot fit in what is left of the stream is refused before its buffer is made.
  const std::uint64_t rawBytes =
      std::uint64_t{values.height} *
      (RowByteCount(values.colorType, values.bitDepth, values.width) + 1);
  const std::int64_t remaining = stream.Remaining();
  // A negative remaining count is refused too. Example: 100 rows with a row byte count of 300 need
  // 30100 bytes, so 29 remaining bytes (29928 at 1032:1) are refused and 30 pass.
  if (remaining < 0 || rawBytes > static_cast<std::uint64_t>(remaining) * 1032)
    throw EPngUnexpectedEnd();
  // The interlace method is kept on the image: the encoder picks Adam7 from it, and WriteTo writes
  // it as byte 12.
  OwnerImage().SetInterlaceMode(values.interlaceMethod);
  // Sequential rows can go to a row sink one at a time; interlaced ones
  // complete the picture only in the last pass.
  SetValues(values, OwnerImage().LoadRowSink() != nullptr && values.interlaceMethod == 0);
  return true;
}

bool TChunkIHDR::WriteTo(TStream& stream) {
  // 2-bit samples live in the buffer as 4-bit ones, and are written as such.
  if (m_values.bitDepth == 2) m_values.bitDepth = 4;
  // Width and height take 4 bytes each, followed by five one-byte fields.
  SetPayloadSize(13);
  std::uint8_t* p = Payload();
  StoreU32BE(p, m_values.width);
  StoreU32BE(p + 4, m_values.height);
  p[8] = m_values.bitDepth;
  p[9] = m_values.colorType;
  p[10] = m_values.compressionMethod;
  p[11] = m_values.filterMethod;
  p[12] = OwnerImage().InterlaceMode();
  WriteFramed(stream);
  return true;
}

void TChunkIHDR::CopyFrom(const TChunk& source) {
  const auto* header = dynamic_cast<const TChunkIHDR*>(&source);
  if (!header) throw EPngError(pngmsg::kIncompatibleChunks);
  // SetValues rebuilds the buffers in the source's layout before CopyImageFrom copies the pixels.
  SetValues(header->m_values);
  CopyImageFrom(*header);
}

void TChunkIHDR::SetValues(const TPNGHeaderValues& values, bool oneRow) {
  m_values = values;
  m_oneRow = oneRow;
  PrepareDib();
}

void TChunkIHDR::ReleaseDib() {
  m_bits = PixelBuffer();
  m_alpha = PixelBuffer();
  m_palette.clear();
}

void TChunkIHDR::PrepareDib() {
  // Everything is cleared first, so a throw below leaves no buffer of the old layout.
  m_colorTable.fill(TRGBQuad{});
  m_colorsUsed = 0;
  ReleaseDib();
  m_stride = 0;
  m_bitsPerPixel = DibBitsPerPixel(m_values.colorType, m_values.bitDepth);
  const std::uint32_t width = m_values.width, height = m_values.height;
  // A zero width or height skips the size check and gives empty buffers.
  if (m_bitsPerPixel == 0 || (width != 0 && height != 0 && !ImageSizeAllowed(width, height))) {
    // Only reachable through a caller that skipped the header checks.
    m_values.width = m_values.height = 0;
    m_bitsPerPixel = 0;
    throw EPngInvalidIHDR();
  }
  const std::uint8_t colorType = m_values.colorType;
  // Types 2 and 6 store blue-green-red bytes and keep no palette.
  m_usesColorTable = colorType == 0 || colorType == 3 || colorType == 4;
  m_stride = static_cast<std::size_t>(PaddedRowBytes(width, m_bitsPerPixel));
  // With one row kept, a height of 0 still holds no rows.
  const std::uint32_t rowsHeld = m_oneRow ? std::min<std::uint32_t>(height, 1) : height;
  const std::size_t bitsSize = m_stride * rowsHeld;
  m_bits = PixelBuffer(bitsSize);
  if (bitsSize) std::memset(m_bits.data(), 0, bitsSize);
  if (colorType == 4 || colorType == 6) {
    const std::size_t alphaSize = std::size_t{width} * rowsHeld;
    m_alpha = PixelBuffer(alphaSize);
    if (alphaSize) std::memset(m_alpha.data(), 0, alphaSize);
  }
  if (m_usesColorTable) {
    // The palette is sized to 2^bitsPerPixel. Example: grey at depth 1 gets a 2-entry ramp and one
    // bit per pixel, so no entries are added.
    TPalette palette = colorType == 3 ? HalftonePalette() : MakeGrayRamp(m_values.bitDepth);
    palette.resize(std::size_t{1} << m_bitsPerPixel);  // added entries are black
    CopyPaletteToColorTable(palette);
    m_palette = std::move(palette);
  }
}

TPalette TChunkIHDR::MakeGrayRamp(unsigned bitDepth) const {
  // Depth 16 is capped at 256 entries; min keeps the shift below 9 bits.
  return GrayRampOfSize(bitDepth == 16 ? 256 : 1u << std::min(bitDepth, 8u));
}

TPalette TChunkIHDR::GrayRampOfSize(unsigned count) const {
  const TGammaTable& gamma = OwnerImage().DecodeGamma();
  TPalette ramp(count);
  for (unsigned n = 0; n < count; ++n) {
    // Example with count 4: n=1 reads gamma[85] and n=2 reads gamma[170]. A count of 1 avoids
    // dividing by zero.
    const std::uint8_t level = count > 1 ? gamma[n * 255 / (count - 1)] : gamma[0];
    ramp[n] = TPaletteEntry{level, level, level, 0};
  }
  return ramp;
}

void TChunkIHDR::CopyPaletteToColorTable(const TPalette& palette) {
  // The table has 256 slots, so extra entries are dropped; m_colorsUsed then bounds IndexColor.
  const std::size_t count = std::min<std::size_t>(palette.size(), 256);
  for (std::size_t i = 0; i < count; ++i)
    m_colorTable[i] = TRGBQuad{palette[i].peBlue, palette[i].peGreen, palette[i].peRed, 0};
  m_colorsUsed = static_cast<std::uint32_t>(count);
}

void TChunkIHDR::SetPaletteHandle(TPalette palette, bool copy) {
  if (!m_usesColorTable) return;  // true-colour images keep no palette
  // Without copy, only the palette is stored; AssignFromBitmapHandle fills the table itself and
  // then uses this path.
  if (copy) CopyPaletteToColorTable(palette);
  m_palette = std::move(palette);
}

TColor TChunkIHDR::IndexColor(unsigned index) const {
  // Indices past the copied entries give black rather than reading stale slots.
  if (index >= m_colorsUsed || index >= 256) return clBlack;
  const TRGBQuad& q = m_colorTable[index];
  return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

void TChunkIHDR::ResizeImage(std::uint32_t width, std::uint32_t height) {
  if (m_oneRow) throw EPngError(pngmsg::kIncompatibleChunks);  // the picture was not kept
  const std::uint32_t oldWidth = m_values.width, oldHeight = m_values.height;
  const std::size_t stride = static_cast<std::size_t>(PaddedRowBytes(width, m_bitsPerPixel));
  PixelBuffer bits(stride * height);
  std::memset(bits.data(), 0, bits.size());
  const std::uint32_t keepRows = std::min(height, oldHeight);
  // Only the top-left overlap of old and new pixels is kept. New bit bytes are zero and new alpha
  // is 255, which is opaque.
  const std::size_t keepBytes = std::min(stride, m_stride);
  for (std::uint32_t y = 0; y < keepRows; ++y)
    std::memcpy(bits.data() + stride * y, m_bits.data() + m_stride * y, keepBytes);
  if (HasAlphaPlane()) {
    PixelBuffer alpha(std::size_t{width} * height);
    std::memset(alpha.data(), 255, alpha.size());
    const std::size_t keepAlpha = std::min(width, oldWidth);
    for (std::uint32_t y = 0; y < keepRows; ++y)
      std::memcpy(alpha.data() + std::size_t{width} * y, m_alpha.data() + std::size_t{oldWidth} * y,
                  keepAlpha);
    m_alpha = std::move(alpha);
  }
  m_bits = std::move(bits);
  m_stride = stride;
  m_values.width = width;
  m_values.height = height;
}

void TChunkIHDR::CopyImageFrom(const TChunkIHDR& source) {
  // A source that streamed its rows holds one row; the rest stays zero.
  if (m_bits.size())
    std::memcpy(m_bits.data(), source.m_bits.data(), std::min(m_bits.size(), source.m_bits.size()));
  if (m_alpha.size())
    std::memcpy(m_alpha.data(), source.m_alpha.data(),
                std::min(m_alpha.size(), source.m_alpha.size()));
  m_colorTable = source.m_colorTable;
  m_colorsUsed = source.m_colorsUsed;
  // Only colour-table types take the palette; true-colour images keep none.
  if (m_usesColorTable) m_palette = source.m_palette;
}

}  // namespace pinchpic
