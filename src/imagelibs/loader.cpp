// ImageLibraries for the core program: the decoding lives in a module
// (pinchpic-imagelibs.so) that is loaded the first time a WebP, HEIF/AVIF or
// JPEG XL file needs reading, so that a start that never meets one loads none
// of libwebp, libheif and libjxl nor the codecs they bring.
#include "imagelibs/image_module.h"
#include "platform/exceptions.h"
#include "platform/module_loader.h"

#ifndef PINCHPIC_IMAGELIBS_MODULE_RELATIVE
#define PINCHPIC_IMAGELIBS_MODULE_RELATIVE ""
#endif
#ifndef PINCHPIC_IMAGELIBS_MODULE_BUILT
#define PINCHPIC_IMAGELIBS_MODULE_BUILT ""
#endif

namespace pinchpic {

namespace {

constexpr const char* kNoModule = "Cannot read WebP, HEIF, AVIF or JPEG XL pictures: %s is missing";

}  // namespace

const PinchpicImageLibraries& ImageLibraries() {
  static const PinchpicImageLibraries module = [] {
    PinchpicImageLibraries m;
    void* handle = OpenModule(
        kImageLibsModuleName, PINCHPIC_IMAGELIBS_MODULE_RELATIVE, PINCHPIC_IMAGELIBS_MODULE_BUILT,
        {kImageLibsHeaderEntry, kImageLibsDecodeEntry, kImageLibsReleaseEntry});
    if (handle != nullptr) {
      m.readHeader =
          reinterpret_cast<decltype(m.readHeader)>(ModuleEntry(handle, kImageLibsHeaderEntry));
      m.decode = reinterpret_cast<decltype(m.decode)>(ModuleEntry(handle, kImageLibsDecodeEntry));
      m.release =
          reinterpret_cast<decltype(m.release)>(ModuleEntry(handle, kImageLibsReleaseEntry));
    }
    return m;
  }();
  if (module.decode == nullptr) throw EInvalidGraphic(Fmt(kNoModule, kImageLibsModuleName));
  return module;
}

}  // namespace pinchpic
