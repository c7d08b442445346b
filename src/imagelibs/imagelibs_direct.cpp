// ImageLibraries for programs that link the decoding.
#include "imagelibs/image_module.h"

namespace pinchpic {

const PinchpicImageLibraries& ImageLibraries() {
  return *pinchpic_imagelibs_entries();
}

}  // namespace pinchpic
