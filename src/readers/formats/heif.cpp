/*
 * Registers the HEIF and AVIF reader, whose decoding goes through the library named in its
 * constructor, and recognizes a file from its first 12 bytes.
 */
#include "readers/formats/heif.h"

#include <cstring>

#include "imagelibs/image_module.h"

namespace pinchpic {

THEIFGraphic::THEIFGraphic()
    : TLibraryReaderGraphic(PINCHPIC_LIBRARY_HEIF, library_msg::kFormatHEIFOrAVIF) {}

const TGraphicClass& THEIFGraphic::ClassInfo() {
  static const TGraphicClass info{"THEIFGraphic", [] { return std::make_unique<THEIFGraphic>(); }};
  return info;
}

bool THEIFGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, 12, [](std::span<const std::uint8_t> bytes) {
    // Bytes 0 to 3 hold the box size and are not checked; bytes 8 to 11 are the major brand.
    if (std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    for (const char* brand : {"heic", "heix", "avif", "mif1"})
      if (std::memcmp(bytes.data() + 8, brand, 4) == 0) return true;
    return false;
  });
}

}  // namespace pinchpic
