/*
 * Constructs the palette, end and image-data chunks, and gives the palette chunk its reading,
 * writing, copying and entry lookup. Reading checks the payload, passes each entry through the
 * image's decode gamma and installs the result as the image's palette. Writing rebuilds the
 * payload from the header's palette through the encode gamma when the header uses a colour table,
 * and otherwise frames the stored payload as it stands.
 */
#include <algorithm>

#include "png/png_errors.h"
#include "png/png_image.h"

namespace pinchpic {

TChunkPLTE::TChunkPLTE(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

TChunkIEND::TChunkIEND(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

TChunkIDAT::TChunkIDAT(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunkPLTE::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  // Worked: 768 bytes give 256 entries, 770 bytes fail the multiple-of-three test, and 771 bytes
  // fail as 257 entries.
  if (PayloadSize() % 3 != 0 || PayloadSize() / 3 > 256) throw EPNGInvalidPalette();
  m_entryCount = PayloadSize() / 3;
  const TGammaTable& gamma = OwnerImage().DecodeGamma();
  TPalette palette(m_entryCount);
  const std::uint8_t* p = Payload();
  for (std::uint32_t i = 0; i < m_entryCount; ++i, p += 3)
    palette[i] = TPaletteEntry{gamma[p[0]], gamma[p[1]], gamma[p[2]], 0};
  OwnerImage().SetPaletteHandle(palette, true);
  return true;
}

bool TChunkPLTE::WriteTo(TStream& stream) {
  TChunkIHDR& header = HeaderChunk();
  // A true-colour image has no palette of its own: its suggested palette is
  // written back as it was read.
  if (header.UsesColorTable()) {
    // Without a count, the header's ColorsUsed decides how many entries are written.
    if (m_entryCount == 0) m_entryCount = header.ColorsUsed();
    const std::uint32_t count = std::min<std::uint32_t>(m_entryCount, 256);
    const TPalette& palette = header.PaletteHandle();
    const TGammaTable& gamma = OwnerImage().EncodeGamma();
    SetPayloadSize(3 * count);
    std::uint8_t* p = Payload();
    for (std::uint32_t i = 0; i < count; ++i, p += 3) {
      // Entries beyond the palette handle's size are written from a zero entry, passed through the
      // gamma table like the others.
      const TPaletteEntry entry = i < palette.size() ? palette[i] : TPaletteEntry{};
      p[0] = gamma[entry.peRed];
      p[1] = gamma[entry.peGreen];
      p[2] = gamma[entry.peBlue];
    }
  }
  WriteFramed(stream);
  return true;
}

void TChunkPLTE::CopyFrom(const TChunk& source) {
  const auto* palette = dynamic_cast<const TChunkPLTE*>(&source);
  if (!palette) throw EPngError(pngmsg::kIncompatibleChunks);
  // The payload too: a true-colour image writes its palette chunk from it.
  TChunk::CopyFrom(source);
  // Copies the count that WriteTo uses, alongside the payload copied above.
  m_entryCount = palette->m_entryCount;
}

std::uint32_t TChunkPLTE::Entry(std::uint32_t index) const {
  if (index >= m_entryCount || index >= 256) throw EPngError(pngmsg::kNoSuchPaletteEntry);
  const TRGBQuad& q = HeaderChunk().ColorTable()[index];
  // Read from the header's colour table, not the payload, and packed as 0x00RRGGBB: red 0x12,
  // green 0x34, blue 0x56 give 0x123456.
  return std::uint32_t{q.rgbBlue} | std::uint32_t{q.rgbGreen} << 8 | std::uint32_t{q.rgbRed} << 16;
}

}  // namespace pinchpic
