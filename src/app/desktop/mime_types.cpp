#include "app/desktop/mime_types.h"

#include <algorithm>

#include "platform/picture.h"

namespace pinchpic {

namespace {

// The types as the freedesktop.org shared-mime-info database names them. The
// reader family's other extensions (rle, fax, psp, cut, rla, rpf, cel, pic,
// scr) have no type there: they stay reachable through the context menu.
constexpr struct {
  const char* extension;
  const char* type;
} kMimeTypes[] = {
    {"bmp", "image/bmp"},
    {"dib", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"wmf", "image/wmf"},
    {"emf", "image/emf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"eps", "image/x-eps"},
    {"tga", "image/x-tga"},
    {"icb", "image/x-tga"},
    {"vda", "image/x-tga"},
    {"vst", "image/x-tga"},
    {"win", "image/x-tga"},
    {"pcx", "image/vnd.zbrush.pcx"},
    {"pcc", "image/vnd.zbrush.pcx"},
    {"sgi", "image/x-sgi"},
    {"bw", "image/x-sgi"},
    {"rgba", "image/x-sgi"},
    {"rgb", "image/x-rgb"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"pdd", "image/vnd.adobe.photoshop"},
    {"ppm", "image/x-portable-pixmap"},
    {"pgm", "image/x-portable-graymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pcd", "image/x-photo-cd"},
    {"webp", "image/webp"},
    {"heic", "image/heif"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"jxl", "image/jxl"},
};

}  // namespace

std::string MimeTypeOfExtension(const std::string& extension) {
  const std::string wanted = LowerCase(extension);
  for (const auto& entry : kMimeTypes)
    if (wanted == entry.extension) return entry.type;
  return {};
}

std::vector<std::string> RegisteredMimeTypes() {
  std::vector<std::string> types;
  const TFileFormatsList& formats = GetFileFormats();
  for (const TFileFormat& format : formats.Entries()) {
    // Only extensions some class loads; an entry whose class was shadowed by a
    // later registration still counts through that later one.
    if (format.extension.empty() || formats.FindExt(format.extension) == nullptr) continue;
    const std::string type = MimeTypeOfExtension(format.extension);
    if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(type);
  }
  return types;
}

}  // namespace pinchpic
