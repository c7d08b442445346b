// Orientation and profile found in Exif structures and JPEG segments, from
// hand-made bytes: what cameras write, and what damaged files hold.
#include "platform/exif.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A TIFF structure whose first directory holds `entries` 12-byte entries
// (tag, type, count, value) in the given byte order; the directory at offset 8.
Bytes ExifTiff(bool bigEndian, const std::vector<std::array<std::uint32_t, 4>>& entries,
               std::uint32_t directoryAt = 8) {
  Bytes out;
  // Writes the low 16 bits of v in the block's byte order: 42 becomes 00 2A big-endian and 2A 00
  // little-endian.
  auto u16 = [&](std::uint32_t v) {
    if (bigEndian)
      out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else
      out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  auto u32 = [&](std::uint32_t v) {
    if (bigEndian)
      u16(v >> 16), u16(v & 0xFFFF);
    else
      u16(v & 0xFFFF), u16(v >> 16);
  };
  // Order bytes are II or MM; this helper cannot make a mixed mark, so that case below is written
  // by hand.
  out.insert(out.end(), 2, static_cast<std::uint8_t>(bigEndian ? 'M' : 'I'));
  u16(42);
  // Counts from the start of the block: 8 is right after the 8-byte header, 4000 far past the end.
  u32(directoryAt);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    u16(e[0]), u16(e[1]), u32(e[2]);
    // A lone SHORT (type 3) fills the first two bytes of the 4-byte value field, zero-padded, in
    // both byte orders; other types fill it as one 32-bit value.
    if (e[1] == 3)
      u16(e[3]), u16(0);
    else
      u32(e[3]);
  }
  // A zero next-directory offset ends the chain, so a block is 14 bytes plus 12 per entry.
  u32(0);
  return out;
}

TEST(ExifOrientation, ReadsTheTagAndRefusesWhatIsNotOne) {
  const struct {
    const char* what;
    Bytes tiff;
    int expected;
  } cases[] = {
      {"little-endian 6", ExifTiff(false, {{271, 2, 4, 0}, {274, 3, 1, 6}}), 6},
      {"big-endian 8", ExifTiff(true, {{274, 3, 1, 8}}), 8},
      {"no tag", ExifTiff(false, {{271, 2, 4, 0}}), 1},
      {"value 9", ExifTiff(false, {{274, 3, 1, 9}}), 1},
      {"value 0", ExifTiff(true, {{274, 3, 1, 0}}), 1},
      {"long instead of short", ExifTiff(false, {{274, 4, 1, 6}}), 1},
      {"two values", ExifTiff(false, {{274, 3, 2, 6}}), 1},
      {"directory outside", ExifTiff(false, {{274, 3, 1, 6}}, 4000), 1},
      {"mixed byte-order mark", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}, 1},
      {"empty", Bytes{}, 1},
  };
  // 1 is what every refusal must give: wrong type, a count other than one, a value outside 1 to 8,
  // an unreachable directory, a bad order mark or no data.
  for (const auto& c : cases) EXPECT_EQ(ExifOrientation(c.tiff), c.expected) << c.what;

  // A directory that claims more entries than the block holds, the tag
  // among those missing: no read beyond the block.
  Bytes cut = ExifTiff(false, {{271, 2, 4, 0}, {274, 3, 1, 3}});
  // Two entries make 38 bytes, the orientation entry at 22 to 33 and the next-directory offset at
  // 34; dropping 10 leaves 28, so that entry keeps 6 of its 12 bytes while the count still says 2.
  cut.resize(cut.size() - 10);
  EXPECT_EQ(ExifOrientation(cut), 1);
}

// A JPEG head: SOI, the segments (marker, payload), then a scan marker.
Bytes JpegWith(const std::vector<std::pair<std::uint8_t, Bytes>>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const auto& [marker, payload] : segments) {
    // A segment length counts its own two bytes but not the marker, so a 7-byte payload is written
    // as 00 09.
    const std::size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
  }
  out.insert(out.end(), {0xFF, 0xDA, 0, 2});
  return out;
}

// Payload of one APP2 profile chunk: the zero-terminated identifier, the chunk's 1-based sequence
// number, the chunk count, then this chunk's bytes.
Bytes IccSegment(int sequence, int count, const std::string& part) {
  Bytes out = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  out.push_back(static_cast<std::uint8_t>(sequence));
  out.push_back(static_cast<std::uint8_t>(count));
  out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes ExifSegment(int orientation) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = ExifTiff(true, {{274, 3, 1, static_cast<std::uint32_t>(orientation)}});
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

TEST(JpegMetadata, OrientationFromTheFirstExifSegmentAndProfileInSequenceOrder) {
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/'};
  // The first APP1 lacks the Exif identifier and must be passed over, the second gives 6 and the
  // third's 3 is ignored; the chunks come 3, 1, 2 with an APP14 between them, yet join by sequence
  // number.
  const JpegMetadata meta = ReadJpegMetadata(JpegWith({{0xE1, xmp},
                                                       {0xE1, ExifSegment(6)},
                                                       {0xE1, ExifSegment(3)},
                                                       {0xE2, IccSegment(3, 3, "ghi")},
                                                       {0xE2, IccSegment(1, 3, "abc")},
                                                       {0xEE, Bytes{'A', 'd', 'o', 'b', 'e'}},
                                                       {0xE2, IccSegment(2, 3, "def")}}));
  EXPECT_EQ(meta.orientation, 6);
  EXPECT_EQ(std::string(meta.iccProfile.begin(), meta.iccProfile.end()), "abcdefghi");
  EXPECT_FALSE(meta.iccDamaged);
}

TEST(JpegMetadata, IncompleteOrRepeatedProfilePartsAreMarkedDamaged) {
  const struct {
    const char* what;
    std::vector<std::pair<std::uint8_t, Bytes>> segments;
  } cases[] = {
      {"part missing", {{0xE2, IccSegment(1, 2, "ab")}}},
      {"part twice", {{0xE2, IccSegment(1, 2, "ab")}, {0xE2, IccSegment(1, 2, "ab")}}},
      {"counts disagree", {{0xE2, IccSegment(1, 2, "ab")}, {0xE2, IccSegment(2, 3, "cd")}}},
      {"sequence 0", {{0xE2, IccSegment(0, 1, "ab")}}},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(ReadJpegMetadata(JpegWith(c.segments)).iccDamaged) << c.what;

  // A file cut inside a segment keeps what came before it.
  Bytes cut = JpegWith({{0xE1, ExifSegment(8)}, {0xE2, IccSegment(1, 1, "abcdef")}});
  // The profile segment is 24 bytes with its marker and the file ends in a 4-byte scan header, so
  // cutting 8 drops that header and the last 4 profile bytes, leaving a segment that claims more
  // than remains.
  cut.resize(cut.size() - 8);
  const JpegMetadata meta = ReadJpegMetadata(cut);
  EXPECT_EQ(meta.orientation, 8);
  EXPECT_TRUE(meta.iccProfile.empty());
  EXPECT_FALSE(meta.iccDamaged);
}

}  // namespace
}  // namespace pinchpic
