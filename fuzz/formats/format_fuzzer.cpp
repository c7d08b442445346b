// Reads arbitrary bytes as a file of one extension the way the program does:
// the registry picks the class, the class loads the bytes, and the picture
// becomes the 24-bit working bitmap. The program's own exceptions are expected
// results; a crash, a sanitizer report, a leak or a foreign exception is a
// finding. The extension comes from the build (PINCHPIC_FUZZ_EXTENSION).
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitmapstuff/bitmapstuff.h"
#include "platform/bitmap.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "formats/format_table.h"

namespace {

// Small enough that the fuzzer explores headers instead of allocating.
constexpr std::uint64_t kFuzzPixelLimit = std::uint64_t{1} << 22;

bool Setup() {
  pinchpic::SetImagePixelLimit(kFuzzPixelLimit);
  pinchpic::SetWarningHandler([](const std::string&) {});
  pinchpic::RegisterAllFormats();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  pinchpic::TSpanStream stream(std::span<const std::uint8_t>(data, size));
  try {
    pinchpic::TPicture picture;
    picture.LoadFromStream(stream, PINCHPIC_FUZZ_EXTENSION);
    pinchpic::TGraphic& graphic = *picture.Graphic();
    if (graphic.Width() > 0 && graphic.Height() > 0) pinchpic::GraphicToBitmap(graphic);
  } catch (const pinchpic::Exception&) {
  }
  return 0;
}
