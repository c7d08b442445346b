/*
 * Registers the JPEG XL reader, whose decoding goes through the library named in its constructor,
 * and recognizes either of the format's two starts within the first 12 bytes.
 */
#include "readers/formats/jxl.h"

#include <cstring>

#include "imagelibs/image_module.h"

namespace pinchpic {

TJXLGraphic::TJXLGraphic() : TLibraryReaderGraphic(PINCHPIC_LIBRARY_JXL, library_msg::kFormatJXL) {}

const TGraphicClass& TJXLGraphic::ClassInfo() {
  static const TGraphicClass info{"TJXLGraphic", [] { return std::make_unique<TJXLGraphic>(); }};
  return info;
}

bool TJXLGraphic::RecognizesStream(TStream& stream) {
  // The container's signature box is the longer one.
  static constexpr std::uint8_t kContainer[12] = {0,   0,   0,    0x0C, 'J',  'X',
                                                  'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return TestSignature(stream, 12, [](std::span<const std::uint8_t> bytes) {
    // A bare codestream is known by its first two bytes alone, while the container's signature box
    // must match all 12 bytes.
    return (bytes[0] == 0xFF && bytes[1] == 0x0A) ||
           std::memcmp(bytes.data(), kContainer, sizeof kContainer) == 0;
  });
}

}  // namespace pinchpic
