/*
 * Recognises WebP files by their RIFF signature and builds a reader whose decoding is done by the
 * WebP library module passed to the base class.
 */
#include "readers/formats/webp.h"

#include <cstring>

#include "imagelibs/image_module.h"

namespace pinchpic {

TWebPGraphic::TWebPGraphic()
    : TLibraryReaderGraphic(PINCHPIC_LIBRARY_WEBP, library_msg::kFormatWebP) {}

const TGraphicClass& TWebPGraphic::ClassInfo() {
  static const TGraphicClass info{"TWebPGraphic", [] { return std::make_unique<TWebPGraphic>(); }};
  return info;
}

bool TWebPGraphic::RecognizesStream(TStream& stream) {
  // "RIFF" at byte 0 and "WEBP" at byte 8; the length between them is not checked.
  return TestSignature(stream, 12, [](std::span<const std::uint8_t> bytes) {
    return std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
  });
}

}  // namespace pinchpic
