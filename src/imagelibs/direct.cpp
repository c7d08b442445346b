// ImageLibraries for programs that link the decoding itself.
#include "imagelibs/image_module.h"

namespace pinchpic {

const PinchpicImageLibraries& ImageLibraries() {
  static const PinchpicImageLibraries entries{
      pinchpic_read_library_header, pinchpic_decode_library_image, pinchpic_release_library_image};
  return entries;
}

}  // namespace pinchpic
