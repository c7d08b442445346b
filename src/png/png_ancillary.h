// The ancillary chunks the codec reads, holds and writes back: transparency, image
// gamma, physical pixel size, modification time, text and compressed text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "png/png_chunk.h"

namespace pinchpic {

// Largest text a compressed text chunk may inflate to; beyond it the text is
// treated as undecodable (empty), so a small chunk cannot claim gigabytes.
inline constexpr std::size_t kMaxInflatedTextBytes = std::size_t{8} << 20;
// And all compressed text chunks of one file together.
inline constexpr std::size_t kMaxInflatedTextPerImage = std::size_t{32} << 20;

class TChunktRNS : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunktRNS)

 public:
  void CopyFrom(const TChunk& source) override;
  // Payloads longer than 256 bytes raise EPNGInvalidPalette.
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  // Indexed images: exactly one palette entry is not opaque. Grey and RGB: always.
  bool SingleKey() const { return m_singleKey; }
  // Alpha of each palette entry (255 beyond the payload); for grey and RGB images
  // the first 2 or 6 bytes hold the key samples as stored in the payload.
  const std::array<std::uint8_t, 256>& AlphaTable() const { return m_alphaTable; }

  // The colour the decoder stores for the key, as 0xBBGGRR; black when there is none.
  TColor KeyColor() const;
  // Keys colour c. False when the image is indexed and no colour-table entry in use
  // has that colour (or the colour type has no key); the payload is then unchanged.
  bool SetKeyColor(TColor c);

  // Grey images: the colour-table index the decoder stores for the key sample, or
  // -1 when the sample is beyond the bit depth and so matches no pixel.
  int GreyKeyIndex() const;
  // Indexed images: the first entry whose alpha is 0, or -1.
  int FirstTransparentEntry() const;

 private:
  bool m_singleKey = false;
  std::array<std::uint8_t, 256> m_alphaTable{};
};

class TChunkgAMA : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkgAMA)

 public:
  void CopyFrom(const TChunk& source) override;
  // Builds both gamma tables of the image from the value (see png_ancillary.cpp).
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;

  // Image gamma x 100000; 1 when the payload is not 4 bytes long.
  std::uint32_t GammaValue() const;
  void SetGammaValue(std::uint32_t value);
};

class TChunkpHYs : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunkpHYs)

 public:
  void CopyFrom(const TChunk& source) override;
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  std::uint32_t PixelsPerUnitX = 0;
  std::uint32_t PixelsPerUnitY = 0;
  std::uint8_t UnitSpecifier = 0;
};

class TChunktIME : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunktIME)

 public:
  void CopyFrom(const TChunk& source) override;
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  std::uint16_t Year = 0;
  std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
  PINCHPIC_CHUNK_CLASS(TChunktEXt)

 public:
  void CopyFrom(const TChunk& source) override;
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  bool WriteTo(TStream& stream) override;

  // Byte strings, as stored.
  std::string Keyword;
  std::string Text;
};

class TChunkzTXt : public TChunktEXt {
  PINCHPIC_CHUNK_CLASS(TChunkzTXt)

 public:
  // Text that does not inflate (or is too large) reads as empty; no error is raised.
  bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) override;
  // An empty text is written as one space; when compression fails nothing is
  // written and the result is false.
  bool WriteTo(TStream& stream) override;
};

}  // namespace pinchpic
