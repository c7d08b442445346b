// TIFF file headers and image file directories, read from a stream relative
// to the image's base position (a TIFF preview inside an EPS file starts
// wherever its header says). Both byte orders; every count and offset is
// checked against the stream before anything is read or allocated, so a
// directory never sizes an allocation the file cannot back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/streams.h"

namespace pinchpic {

// The tags the readers look up.
namespace tiff_tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kFillOrder = 266;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kXResolution = 282;
inline constexpr std::uint16_t kYResolution = 283;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kT4Options = 292;
inline constexpr std::uint16_t kResolutionUnit = 296;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kColorMap = 320;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kExtraSamples = 338;
inline constexpr std::uint16_t kJPEGTables = 347;
inline constexpr std::uint16_t kYCbCrCoefficients = 529;
inline constexpr std::uint16_t kYCbCrSubSampling = 530;
inline constexpr std::uint16_t kYCbCrPositioning = 531;
inline constexpr std::uint16_t kIccProfile = 34675;
}  // namespace tiff_tag

// Field types.
namespace tiff_type {
inline constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
                               kSByte = 6, kUndefined = 7, kSShort = 8, kSLong = 9, kSRational = 10,
                               kFloat = 11, kDouble = 12;
}

struct TTiffHeader {
  bool bigEndian = false;  // "MM"; any other mark is read as little-endian
  std::uint16_t version = 0;
  std::uint32_t firstDirectory = 0;
};

struct TTiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> field{};  // the value field as stored in the file
};

// Bytes one value of a field type takes; 0 for types the readers do not know.
unsigned TiffTypeSize(std::uint16_t type);

class TTiffDirectory {
 public:
  // The 8-byte header at base; nullopt when the stream holds fewer bytes.
  // The stream position is left after the header.
  static std::optional<TTiffHeader> ReadHeader(TStream& stream, std::int64_t base);

  // The offset of directory `index` (0 the first) in the chain that starts at
  // the header's first directory; nullopt when the chain ends, leaves the
  // stream or runs in a circle before reaching it.
  static std::optional<std::uint32_t> FindDirectory(TStream& stream, std::int64_t base,
                                                    const TTiffHeader& header, unsigned index);

  TTiffDirectory() = default;
  // Reads the directory at base + offset: entry count, entries (kept sorted by
  // tag) and the next directory's offset. A directory the stream cannot hold
  // raises the TIFF invalid-format message.
  TTiffDirectory(TStream& stream, std::int64_t base, bool bigEndian, std::uint32_t offset);

  bool BigEndian() const { return m_bigEndian; }
  std::uint32_t NextOffset() const { return m_next; }
  const std::vector<TTiffEntry>& Entries() const { return m_entries; }
  const TTiffEntry* Find(std::uint16_t tag) const;
  bool Has(std::uint16_t tag) const { return Find(tag) != nullptr; }

  // One integer: the first value of a byte, short or long field (signed
  // types as their bits); def when the tag is absent, empty or of another type.
  std::uint32_t Integer(std::uint16_t tag, std::uint32_t def) const;
  // One number: integers as above, rationals as numerator / denominator (0
  // for a zero denominator), floats and doubles as stored; def otherwise.
  float Number(std::uint16_t tag, float def) const;
  // Every value of an integer field, in file order; empty when absent or of
  // another type. A count the stream cannot hold raises the TIFF stream read
  // error before anything is allocated.
  std::vector<std::uint32_t> Integers(std::uint16_t tag) const;
  // The low 8 bits of each value (byte fields, or any integer field).
  std::vector<std::uint8_t> Bytes(std::uint16_t tag) const;
  // Every value as a number (integers and rationals as above).
  std::vector<float> Numbers(std::uint16_t tag) const;
  // The stored bytes of a byte or undefined field (an embedded block such as
  // a colour profile); empty when absent, of another type or longer than
  // maxBytes. The stream must hold them, as for Integers.
  std::vector<std::uint8_t> Block(std::uint16_t tag, std::size_t maxBytes) const;

 private:
  // The stored bytes of the entry's values, checked against the stream.
  std::vector<std::uint8_t> ValueBytes(const TTiffEntry& entry) const;
  std::uint32_t FieldOffset(const TTiffEntry& entry) const;
  float NumberAt(const std::vector<std::uint8_t>& bytes, std::size_t index,
                 std::uint16_t type) const;

  TStream* m_stream = nullptr;  // borrowed; outlives the directory's use
  std::int64_t m_base = 0;
  bool m_bigEndian = false;
  std::uint32_t m_next = 0;
  std::vector<TTiffEntry> m_entries;
};

}  // namespace pinchpic
