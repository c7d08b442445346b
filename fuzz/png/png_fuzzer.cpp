// Reads arbitrary bytes as a PNG file the way the program does (load, then assign
// to a white 24-bit bitmap), and writes what loaded back out. Errors of the
// codec's own kinds are expected; anything else (a crash, a sanitizer report, an
// exception of another kind) is a finding.
//
// Mutated files nearly always fail their chunk checksums before the interesting
// code runs, so for inputs whose last byte is odd the checksums are repaired first.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "png/png_image.h"

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Recomputes the checksum of every whole chunk after the signature.
void RepairChecksums(std::vector<std::uint8_t>& file) {
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::uint64_t length = Be32(&file[pos]);
    if (pos + 12 + length > file.size()) break;
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, &file[pos + 4], static_cast<uInt>(4 + length)));
    std::uint8_t* out = &file[pos + 8 + length];
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
    pos += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinchpic;
  std::vector<std::uint8_t> file(data, data + size);
  if (size > 0 && (data[size - 1] & 1)) RepairChecksums(file);
  TPNGObject png;
  try {
    TSpanStream stream(file);
    png.LoadFromStream(stream);
  } catch (const Exception&) {
    // Failed loads keep the chunks read so far; the object must stay usable.
  }
  try {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(png.Width(), png.Height());
    bitmap.Assign(&png);
  } catch (const Exception&) {
  }
  try {
    TMemoryStream out;
    png.SaveToStream(out);
  } catch (const Exception&) {
  }
  return 0;
}
