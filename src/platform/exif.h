// What the readers take from the metadata blocks cameras and editors embed:
// the Exif orientation and the ICC colour profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pinchpic {

// The largest colour profile kept. Real profiles (matrix ones of a few
// hundred bytes, print LUT ones of a few megabytes) stay well below it; the
// cap bounds what a compressed PNG profile may inflate to.
inline constexpr std::size_t kMaxColorProfileBytes = 16u << 20;

// The Orientation tag (274) of the first image directory of an Exif TIFF
// structure ("II*\0" or "MM\0*" and what follows): 1 to 8, or 1 when the
// structure is damaged, lacks the tag or holds a value outside 1..8.
int ExifOrientation(std::span<const std::uint8_t> tiff);

// The Exif TIFF structure of a JPEG APP1 segment's payload (after the length),
// or an empty span when the segment is not an Exif one.
std::span<const std::uint8_t> ExifPayloadOfApp1(std::span<const std::uint8_t> app1);

// Collects a profile that JPEG splits over APP2 segments ("ICC_PROFILE\0",
// sequence number, segment count, bytes), in sequence order whatever the
// order of the segments in the file.
class JpegProfileAssembler {
 public:
  // Takes one APP2 payload; other APP2 segments are ignored.
  void Add(std::span<const std::uint8_t> app2);
  bool Found() const { return !m_parts.empty(); }
  // True when every segment of 1..count arrived once with the same count.
  bool Complete() const;
  // The parts joined in sequence order (what arrived, when incomplete).
  std::vector<std::uint8_t> Profile() const;

 private:
  struct Part {
    unsigned sequence = 0, count = 0;
    std::span<const std::uint8_t> bytes;
  };
  std::vector<Part> m_parts;
  bool m_duplicate = false;
};

// What the markers of a JPEG stream before its first scan say.
struct JpegMetadata {
  int orientation = 1;
  std::vector<std::uint8_t> iccProfile;
  bool iccDamaged = false;  // segments missing, repeated or beyond the cap
};
JpegMetadata ReadJpegMetadata(std::span<const std::uint8_t> jpeg);

}  // namespace pinchpic
