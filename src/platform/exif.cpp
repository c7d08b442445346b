/*
 * Takes the Exif orientation and the ICC profile out of a JPEG's headers. ReadJpegMetadata walks
 * the markers up to the first scan, hands the first Exif APP1 payload to ExifOrientation and every
 * APP2 payload to a JpegProfileAssembler, which joins the parts by sequence number. Every read
 * goes through ByteReader, so a short read raises EReadError; each function catches it and keeps
 * what it found before.
 */
#include "platform/exif.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"

namespace pinchpic {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint8_t kIccMark[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> mark) {
  return data.size() >= mark.size() && std::equal(mark.begin(), mark.end(), data.begin());
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> tiff) {
  try {
    ByteReader r(tiff);
    const std::uint8_t a = r.u8(), b = r.u8();
    // The byte order mark must be "II" or "MM"; anything else gives the default 1.
    if (a != b || (a != 'I' && a != 'M')) return 1;
    r.SetBigEndian(a == 'M');
    if (r.u16() != 42) return 1;
    // The first directory's offset counts from the start of the TIFF structure; at() reads from
    // there without moving r.
    ByteReader directory = r.at(r.u32());
    const std::uint16_t entries = directory.u16();
    for (unsigned i = 0; i < entries; ++i) {
      // Each entry is 12 bytes (tag, type, count, value field); sub moves the directory past the
      // whole entry even when its value is not read.
      ByteReader entry = directory.sub(12);
      const std::uint16_t tag = entry.u16(), type = entry.u16();
      const std::uint32_t count = entry.u32();
      if (tag != kOrientationTag) continue;
      // Only the first orientation entry counts: a wrong type or count ends the search with 1.
      if (type != kShortType || count != 1) return 1;
      // A SHORT value sits at the start of the value field, in the file's byte order.
      const std::uint16_t value = entry.u16();
      return value >= 1 && value <= 8 ? value : 1;
    }
  } catch (const EReadError&) {
    // A directory cut short says nothing reliable.
  }
  return 1;
}

std::span<const std::uint8_t> ExifPayloadOfApp1(std::span<const std::uint8_t> app1) {
  if (!StartsWith(app1, kExifMark)) return {};
  return app1.subspan(sizeof kExifMark);
}

void JpegProfileAssembler::Add(std::span<const std::uint8_t> app2) {
  // The payload needs the mark plus the sequence and count bytes; a payload of exactly 14 bytes
  // gives a part with no bytes.
  if (!StartsWith(app2, kIccMark) || app2.size() < sizeof kIccMark + 2) return;
  Part part;
  part.sequence = app2[sizeof kIccMark];
  part.count = app2[sizeof kIccMark + 1];
  part.bytes = app2.subspan(sizeof kIccMark + 2);
  // A repeated sequence number marks the set damaged, yet the part is still kept, so Profile joins
  // both copies.
  for (const Part& seen : m_parts)
    if (seen.sequence == part.sequence) m_duplicate = true;
  m_parts.push_back(part);
}

bool JpegProfileAssembler::Complete() const {
  if (m_parts.empty() || m_duplicate) return false;
  const unsigned count = m_parts.front().count;
  // For example, a count of 3 with only 2 parts arrived answers false.
  if (count != m_parts.size()) return false;
  return std::all_of(m_parts.begin(), m_parts.end(), [count](const Part& p) {
    return p.count == count && p.sequence >= 1 && p.sequence <= count;
  });
}

std::vector<std::uint8_t> JpegProfileAssembler::Profile() const {
  std::vector<Part> parts = m_parts;
  // stable_sort keeps the file order among equal sequence numbers.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.sequence < b.sequence; });
  std::vector<std::uint8_t> profile;
  for (const Part& p : parts) {
    // Joining stops at the first part that would pass the cap, so the result is the parts before
    // it.
    if (profile.size() + p.bytes.size() > kMaxColorProfileBytes) break;
    profile.insert(profile.end(), p.bytes.begin(), p.bytes.end());
  }
  return profile;
}

JpegMetadata ReadJpegMetadata(std::span<const std::uint8_t> jpeg) {
  JpegMetadata meta;
  JpegProfileAssembler profile;
  bool exifSeen = false;
  try {
    ByteReader r(jpeg);
    if (r.u8() != 0xFF || r.u8() != 0xD8) return meta;
    for (;;) {
      if (r.u8() != 0xFF) break;  // not a marker: the headers are over or damaged
      std::uint8_t marker = r.u8();
      while (marker == 0xFF) marker = r.u8();       // fill bytes
      if (marker == 0xDA || marker == 0xD9) break;  // the first scan, or the end
      // TEM and the RST markers carry no length field.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
      const std::uint16_t length = r.u16be();
      // The length counts its own two bytes, so below 2 it cannot be a segment.
      if (length < 2) break;
      const std::span<const std::uint8_t> payload = r.bytes(length - 2u);
      // Only the first Exif APP1 counts; an APP1 without the Exif mark leaves exifSeen false, so a
      // later one is still tried.
      if (marker == 0xE1 && !exifSeen) {
        const auto exif = ExifPayloadOfApp1(payload);
        if (!exif.empty()) {
          exifSeen = true;
          meta.orientation = ExifOrientation(exif);
        }
      } else if (marker == 0xE2) {
        profile.Add(payload);
      }
    }
  } catch (const EReadError&) {
    // A file cut inside its headers: what was read before stands.
  }
  if (profile.Found()) {
    meta.iccProfile = profile.Profile();
    // The profile is marked damaged when parts are missing or repeated, or when nothing could be
    // joined.
    meta.iccDamaged = !profile.Complete() || meta.iccProfile.empty();
  }
  return meta;
}

}  // namespace pinchpic
