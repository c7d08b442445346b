// ImageLibraries for programs that load the decoding on demand.
#include "imagelibs/image_module.h"
#include "platform/exceptions.h"

namespace pinchpic {

const PinchpicImageLibraries& ImageLibraries() {
  // Loading is tried only once. A null result is kept, so each later call raises the same error
  // without trying again.
  static const PinchpicImageLibraries* const entries = LoadModuleEntries<PinchpicImageLibraries>(
      kImageLibsModuleName, PINCHPIC_IMAGELIBS_MODULE_RELATIVE, PINCHPIC_IMAGELIBS_MODULE_BUILT,
      kImageLibsEntriesName);
  if (entries == nullptr)
    throw EInvalidGraphic(Fmt("Cannot read WebP, HEIF, AVIF or JPEG XL pictures: %s is missing",
                              kImageLibsModuleName));
  return *entries;
}

}  // namespace pinchpic
