// Reads arbitrary bytes as a PNG file the way the program does (load, then assign
// to a white 24-bit bitmap), and writes what loaded back out. Errors of the
// codec's own kinds are expected; anything else (a crash, a sanitizer report, an
// exception of another kind) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "png/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinchpic;
  TPNGObject png;
  try {
    TSpanStream stream(std::span<const std::uint8_t>(data, size));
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
