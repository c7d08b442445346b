/*
 * Decodes and encodes the ancillary PNG chunks. Each ReadBody first lets TChunk::ReadBody load the
 * payload and check its CRC, then fills the class's fields from it. Each WriteTo that has fields
 * rebuilds the payload from them before WriteFramed writes it. Transparency and gamma reach into
 * the owning image: the header's colour type, bit depth and colour table, the palette chunk, and
 * the decode and encode gamma tables, which reading a gAMA chunk rebuilds. Compressed text takes
 * its inflate cap from a per-image budget kept by the image.
 */
#include "png/png_ancillary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/zlib_stream.h"
#include "png/png_errors.h"
#include "png/png_image.h"
#include "png/png_io.h"

namespace pinchpic {

// ---------------------------------------------------------------------------
// tRNS

TChunktRNS::TChunktRNS(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunktRNS::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  if (PayloadSize() > 256) throw EPNGInvalidPalette();
  // Entries beyond the payload read as opaque: a 3-byte payload leaves entries 3 to 255 at 255.
  m_alphaTable.fill(255);
  std::memcpy(m_alphaTable.data(), Payload(), PayloadSize());
  switch (HeaderChunk().ColorType()) {
    case 0:
    case 2:
      m_singleKey = true;
      break;
    case 3: {
      const auto begin = m_alphaTable.begin();
      m_singleKey =
          std::count_if(begin, begin + PayloadSize(), [](std::uint8_t a) { return a != 255; }) == 1;
      break;
    }
    default:
      break;
  }
  return true;
}

bool TChunktRNS::WriteTo(TStream& stream) {
  // The payload is refreshed from the alpha table, which SetKeyColor changes; the size check keeps
  // the copy within the 256-byte table.
  if (PayloadSize() <= 256) std::memcpy(Payload(), m_alphaTable.data(), PayloadSize());
  WriteFramed(stream);
  return true;
}

void TChunktRNS::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktRNS*>(&source);
  if (!other) throw EPngError(pngmsg::kIncompatibleChunks);
  m_alphaTable = other->m_alphaTable;
  m_singleKey = other->m_singleKey;
  // The base copy also brings over the type bytes and the payload with its size.
  TChunk::CopyFrom(source);
}

int TChunktRNS::GreyKeyIndex() const {
  const TChunkIHDR& header = HeaderChunk();
  // The key is a big-endian 16-bit sample in the first two payload bytes; payload 00 03 gives 3.
  const unsigned sample = LoadU16BE(m_alphaTable.data());
  switch (header.BitDepth()) {
    case 16:
      // At 16 bits the high byte is the index: sample 0x1234 gives 0x12.
      return static_cast<int>(sample >> 8);
    case 2:
      // Sample 3 gives index 15; a sample of 4 or more gives -1.
      return sample < 4 ? static_cast<int>(5 * sample) : -1;
    case 1:
    case 4:
    case 8:
      // At depth 4 a sample of 15 is its own index and 16 gives -1; any depth not listed also
      // gives -1.
      return sample < (1u << header.BitDepth()) ? static_cast<int>(sample) : -1;
  }
  return -1;
}

int TChunktRNS::FirstTransparentEntry() const {
  // After ReadBody the entries beyond the payload hold 255, so only stored entries can match.
  const auto found = std::find(m_alphaTable.begin(), m_alphaTable.end(), std::uint8_t{0});
  return found == m_alphaTable.end() ? -1 : static_cast<int>(found - m_alphaTable.begin());
}

TColor TChunktRNS::KeyColor() const {
  const TChunkIHDR& header = HeaderChunk();
  switch (header.ColorType()) {
    case 0: {
      const int index = GreyKeyIndex();
      if (index < 0) return clBlack;
      // The grey level is the red component of the colour-table entry at the key index.
      const std::uint8_t level = header.ColorTable()[static_cast<unsigned>(index)].rgbRed;
      return RGB(level, level, level);
    }
    case 2: {
      const TGammaTable& gamma = OwnerImage().DecodeGamma();
      // The decoder keeps the low byte of 8-bit samples and the high byte of 16-bit ones.
      const unsigned low = header.BitDepth() == 16 ? 0 : 1;
      // With 8-bit samples, a key stored as 00 C8 00 40 00 10 looks up the gamma table at C8, 40
      // and 10.
      return RGB(gamma[m_alphaTable[low]], gamma[m_alphaTable[2 + low]],
                 gamma[m_alphaTable[4 + low]]);
    }
    case 3: {
      const int entry = FirstTransparentEntry();
      if (entry < 0) return clBlack;
      if (const auto* palette = OwnerImage().ChunkList().FindChunk<TChunkPLTE>()) {
        // Bits 16 to 23 of the palette entry become red and the lowest byte becomes blue.
        const std::uint32_t bgr = palette->Entry(static_cast<std::uint32_t>(entry));
        return RGB(static_cast<std::uint8_t>(bgr >> 16), static_cast<std::uint8_t>(bgr >> 8),
                   static_cast<std::uint8_t>(bgr));
      }
      // No palette chunk: the colour table (the halftone palette) stands in.
      return header.IndexColor(static_cast<unsigned>(entry));
    }
    default:
      return clBlack;
  }
}

bool TChunktRNS::SetKeyColor(TColor c) {
  TChunkIHDR& header = HeaderChunk();
  const std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (header.ColorType()) {
    case 0:
      // For grey the payload is 00 r, so the key sample is the colour's red byte; green and blue
      // are ignored.
      m_alphaTable.fill(0);
      m_singleKey = true;
      // The key samples live in the alpha table too, which is what gets written.
      m_alphaTable[1] = r;
      SetPayloadSize(2);
      break;
    case 2:
      // For RGB each key sample is written as 00 followed by the colour byte: 00 r 00 g 00 b.
      m_alphaTable.fill(0);
      m_singleKey = true;
      m_alphaTable[1] = r;
      m_alphaTable[3] = g;
      m_alphaTable[5] = b;
      SetPayloadSize(6);
      break;
    case 3: {
      // Only entries in use may be named; a colour none of them has keys nothing.
      const auto& table = header.ColorTable();
      const std::uint32_t used = std::min<std::uint32_t>(header.ColorsUsed(), 256);
      std::uint32_t k = 0;
      while (k < used && !(table[k].rgbRed == r && table[k].rgbGreen == g && table[k].rgbBlue == b))
        ++k;
      // This returns before the table is touched, so a miss keeps the old key and payload.
      if (k == used) return false;
      m_alphaTable.fill(0);
      m_singleKey = true;
      // Entries before the match stay opaque and the match gets alpha 0. A match at entry 2 writes
      // payload FF FF 00 with size 3.
      std::fill(m_alphaTable.begin(), m_alphaTable.begin() + k, std::uint8_t{255});
      SetPayloadSize(k + 1);
      break;
    }
    default:
      return false;
  }
  // Every branch that sets a key ends here, copying the new table into the resized payload.
  std::memcpy(Payload(), m_alphaTable.data(), PayloadSize());
  return true;
}

// ---------------------------------------------------------------------------
// gAMA

TChunkgAMA::TChunkgAMA(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {
  // A new chunk starts with a 4-byte payload holding 1.
  SetGammaValue(1);
}

std::uint32_t TChunkgAMA::GammaValue() const {
  return PayloadSize() == 4 ? LoadU32BE(Payload()) : 1;
}

void TChunkgAMA::SetGammaValue(std::uint32_t value) {
  if (PayloadSize() != 4) SetPayloadSize(4);
  StoreU32BE(Payload(), value);
}

bool TChunkgAMA::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  // PNG limits the value to 1 .. 2^31 - 1. A chunk of another length, 0, or a value
  // that would be negative as a signed number leaves the tables as they are.
  if (PayloadSize() != 4) return true;
  const std::uint32_t value = GammaValue();
  if (value == 0 || value > 0x7FFFFFFFu) return true;
  TGammaTable& decode = OwnerImage().DecodeGamma();
  TGammaTable& encode = OwnerImage().EncodeGamma();
  // The exponent is 1 / (gamma x 2.2). Value 100000 gives 1/2.2, so decode[128] becomes round(255
  // x (128/255)^0.4545) = 186 and encode[186] becomes 128.
  const long double exponent = 1.0L / (static_cast<long double>(value) / 100000.0L * 2.2L);
  for (unsigned i = 0; i < 256; ++i) {
    const long double level = i == 0 ? 0.0L : powl(static_cast<long double>(i) / 255.0L, exponent);
    const long double rounded = nearbyintl(level * 255.0L);  // half to even
    const auto g = static_cast<std::uint8_t>(std::clamp(rounded, 0.0L, 255.0L));
    decode[i] = g;
    // Several i can map to the same g, in which case the largest i wins; g values that no i
    // reaches keep what the table held before.
    encode[g] = static_cast<std::uint8_t>(i);
  }
  return true;
}

void TChunkgAMA::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkgAMA*>(&source);
  if (!other) throw EPngError(pngmsg::kIncompatibleChunks);
  // Only the value is copied; the owner's gamma tables are left as they are.
  SetGammaValue(other->GammaValue());
}

// ---------------------------------------------------------------------------
// pHYs

TChunkpHYs::TChunkpHYs(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunkpHYs::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  // A payload of any other length leaves the fields as they were.
  if (PayloadSize() == 9) {
    PixelsPerUnitX = LoadU32BE(Payload());
    PixelsPerUnitY = LoadU32BE(Payload() + 4);
    UnitSpecifier = Payload()[8];
  }
  return true;
}

bool TChunkpHYs::WriteTo(TStream& stream) {
  // Written from the fields as two big-endian 32-bit counts and the unit byte, 9 bytes in all.
  SetPayloadSize(9);
  StoreU32BE(Payload(), PixelsPerUnitX);
  StoreU32BE(Payload() + 4, PixelsPerUnitY);
  Payload()[8] = UnitSpecifier;
  WriteFramed(stream);
  return true;
}

// Only the fields are copied; WriteTo rebuilds the payload from them.
void TChunkpHYs::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkpHYs*>(&source);
  if (!other) throw EPngError(pngmsg::kIncompatibleChunks);
  PixelsPerUnitX = other->PixelsPerUnitX;
  PixelsPerUnitY = other->PixelsPerUnitY;
  UnitSpecifier = other->UnitSpecifier;
}

// ---------------------------------------------------------------------------
// tIME

TChunktIME::TChunktIME(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunktIME::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  // A payload of any other length leaves the fields as they were.
  if (PayloadSize() == 7) {
    const std::uint8_t* p = Payload();
    Year = LoadU16BE(p);
    Month = p[2];
    Day = p[3];
    Hour = p[4];
    Minute = p[5];
    Second = p[6];
  }
  return true;
}

bool TChunktIME::WriteTo(TStream& stream) {
  SetPayloadSize(7);
  std::uint8_t* p = Payload();
  // The year is stored high byte first.
  p[0] = static_cast<std::uint8_t>(Year >> 8);
  p[1] = static_cast<std::uint8_t>(Year);
  p[2] = Month;
  p[3] = Day;
  p[4] = Hour;
  p[5] = Minute;
  p[6] = Second;
  WriteFramed(stream);
  return true;
}

void TChunktIME::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktIME*>(&source);
  if (!other) throw EPngError(pngmsg::kIncompatibleChunks);
  Year = other->Year;
  Month = other->Month;
  Day = other->Day;
  Hour = other->Hour;
  Minute = other->Minute;
  Second = other->Second;
}

// ---------------------------------------------------------------------------
// tEXt and zTXt

namespace {

// Length of the keyword: the bytes before the first zero, or the whole payload.
std::size_t KeywordLength(const std::uint8_t* payload, std::size_t size) {
  const std::uint8_t* zero = std::find(payload, payload + size, std::uint8_t{0});
  return static_cast<std::size_t>(zero - payload);
}

}  // namespace

TChunktEXt::TChunktEXt(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunk(owner, chunkClass) {}

bool TChunktEXt::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunk::ReadBody(stream, type, size);
  const std::uint8_t* p = Payload();
  const std::size_t total = PayloadSize();
  // An empty payload keeps the previous keyword and text.
  if (total > 0) {
    const std::size_t keyLength = KeywordLength(p, total);
    Keyword.assign(reinterpret_cast<const char*>(p), keyLength);
    // Title 00 Hi gives keyword "Title" and text "Hi". With no zero byte the whole payload is the
    // keyword and the text is empty.
    if (keyLength < total)
      Text.assign(reinterpret_cast<const char*>(p) + keyLength + 1, total - keyLength - 1);
    else
      Text.clear();
  }
  return true;
}

bool TChunktEXt::WriteTo(TStream& stream) {
  // The payload is the keyword, one zero byte, then the text with no terminator.
  SetPayloadSize(static_cast<std::uint32_t>(Keyword.size() + 1 + Text.size()));
  std::uint8_t* p = Payload();
  std::memcpy(p, Keyword.data(), Keyword.size());
  p[Keyword.size()] = 0;
  std::memcpy(p + Keyword.size() + 1, Text.data(), Text.size());
  WriteFramed(stream);
  return true;
}

void TChunktEXt::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktEXt*>(&source);
  if (!other) throw EPngError(pngmsg::kIncompatibleChunks);
  Keyword = other->Keyword;
  Text = other->Text;
}

TChunkzTXt::TChunkzTXt(TPNGObject& owner, const TChunkClass& chunkClass)
    : TChunktEXt(owner, chunkClass) {}

bool TChunkzTXt::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  // The base TChunk::ReadBody is called rather than TChunktEXt's, because the bytes after the
  // keyword are not plain text.
  TChunk::ReadBody(stream, type, size);
  const std::uint8_t* p = Payload();
  const std::size_t total = PayloadSize();
  if (total == 0) return true;
  const std::size_t keyLength = KeywordLength(p, total);
  Keyword.assign(reinterpret_cast<const char*>(p), keyLength);
  Text.clear();
  // keyword, zero byte, compression method 0, then the zlib stream
  if (keyLength + 2 <= total && p[keyLength + 1] == 0) {
    std::string text;
    // The cap is the smaller of 8 MiB and what the image's text budget still allows. Only a
    // successful inflate spends from the budget, by the bytes kept.
    const std::size_t cap = std::min(kMaxInflatedTextBytes, OwnerImage().TextBudget());
    if (InflateWhole({p + keyLength + 2, total - keyLength - 2}, cap, text)) {
      OwnerImage().SpendTextBudget(text.size());
      Text = std::move(text);
    }
  }
  return true;
}

bool TChunkzTXt::WriteTo(TStream& stream) {
  // This changes Text itself, so the chunk holds a single space afterwards.
  if (Text.empty()) Text.assign(1, ' ');
  std::vector<std::uint8_t> compressed;
  try {
    if (!DeflateWhole({reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()},
                      OwnerImage().DeflateLevel(), compressed))
      return false;
  } catch (const Exception&) {
    return false;  // the compressor could not start
  }
  // The payload is the keyword, a zero separator, compression method 0, then the zlib stream.
  SetPayloadSize(static_cast<std::uint32_t>(Keyword.size() + 2 + compressed.size()));
  std::uint8_t* p = Payload();
  std::memcpy(p, Keyword.data(), Keyword.size());
  p[Keyword.size()] = 0;
  p[Keyword.size() + 1] = 0;
  std::memcpy(p + Keyword.size() + 2, compressed.data(), compressed.size());
  WriteFramed(stream);
  return true;
}

}  // namespace pinchpic
