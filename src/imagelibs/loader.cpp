// ImageLibraries for the core program: the decoding lives in a module
// (pinchpic-imagelibs.so) that is loaded the first time a WebP, HEIF/AVIF or
// JPEG XL file needs reading, so that a start that never meets one loads none
// of libwebp, libheif and libjxl nor the codecs they bring.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "imagelibs/image_module.h"
#include "platform/exceptions.h"

#ifndef PINCHPIC_IMAGELIBS_MODULE_RELATIVE
#define PINCHPIC_IMAGELIBS_MODULE_RELATIVE ""
#endif
#ifndef PINCHPIC_IMAGELIBS_MODULE_BUILT
#define PINCHPIC_IMAGELIBS_MODULE_BUILT ""
#endif

namespace pinchpic {

namespace {

constexpr const char* kNoModule = "Cannot read WebP, HEIF, AVIF or JPEG XL pictures: %s is missing";

std::string ExecutableFolder() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

// Beside the program (the build tree), where an installation puts it relative
// to the program, and where this build made it (a program copied elsewhere).
const PinchpicImageLibraries& ImageLibraries() {
  static const PinchpicImageLibraries module = [] {
    PinchpicImageLibraries m;
    const std::string folder = ExecutableFolder();
    for (const std::string& path :
         {folder + "/" + kImageLibsModuleName, folder + "/" + PINCHPIC_IMAGELIBS_MODULE_RELATIVE,
          std::string(PINCHPIC_IMAGELIBS_MODULE_BUILT)}) {
      if (path.empty() || path.back() == '/') continue;
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      m.readHeader =
          reinterpret_cast<decltype(m.readHeader)>(::dlsym(handle, kImageLibsHeaderEntry));
      m.decode = reinterpret_cast<decltype(m.decode)>(::dlsym(handle, kImageLibsDecodeEntry));
      m.release = reinterpret_cast<decltype(m.release)>(::dlsym(handle, kImageLibsReleaseEntry));
      if (m.readHeader && m.decode && m.release) break;  // stays loaded for the program's run
      m = PinchpicImageLibraries{};
      ::dlclose(handle);
    }
    return m;
  }();
  if (module.decode == nullptr) throw EInvalidGraphic(Fmt(kNoModule, kImageLibsModuleName));
  return module;
}

}  // namespace pinchpic
