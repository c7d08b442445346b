// WebP, HEIF/AVIF and JPEG XL decoding behind the on-demand modules' one
// boundary (platform/module_boundary.h): a program that never meets such a
// file loads none of libwebp, libheif (with its HEVC and AV1 codecs) and
// libjxl. The library readers (readers/base/library_reader.h) call these
// entries, wherever they come from; the caller passes in its image limit,
// since the module keeps its own copy of the platform layer.
#pragma once

#include <cstddef>

#include "platform/module_boundary.h"

extern "C" {

enum PinchpicLibraryFormat {
  PINCHPIC_LIBRARY_WEBP = 1,
  PINCHPIC_LIBRARY_HEIF = 2,  // and AVIF
  PINCHPIC_LIBRARY_JXL = 3,
};

// What a header step or a decoding found. The module owns everything until
// the release entry.
struct PinchpicLibraryImage {
  // Both steps: the picture as the file shows it (after any rotation the
  // file asks for), checked against the image limit.
  unsigned long long width;
  unsigned long long height;
  int alpha;            // 1 when the picture has an alpha channel
  int bitsPerSample;    // as stored
  int samplesPerPixel;  // as stored, alpha included
  // Decoding: `rows` rows from the top, 3 * width bytes each (blue, green,
  // red), alpha already blended over white; the rows below are white.
  int rows;
  unsigned char* pixels;
  unsigned char* iccProfile;  // the colour profile the file carries, or null
  std::size_t iccProfileSize;
  PinchpicModuleReport report;
};

struct PinchpicImageLibraries {
  // The header step: 1 with the size and sample fields filled, 0 when the
  // data is not of the format at all, -1 with report.error.
  int (*readHeader)(int format, const unsigned char* data, std::size_t size,
                    unsigned long long pixelLimit, PinchpicLibraryImage* result);
  // The whole picture (of an animation, the first frame): 1 with the
  // picture, -1 with report.error.
  int (*decode)(int format, const unsigned char* data, std::size_t size,
                unsigned long long pixelLimit, PinchpicLibraryImage* result);
  void (*release)(PinchpicLibraryImage* result);
};

// The module's one exported function.
const PinchpicImageLibraries* pinchpic_imagelibs_entries();
}

namespace pinchpic {
// The entries: linked (imagelibs_direct.cpp) or from the module loaded on
// first use (imagelibs_loader.cpp). Raises EInvalidGraphic naming the module
// when it cannot be loaded.
const PinchpicImageLibraries& ImageLibraries();
}  // namespace pinchpic

// The module's file name, and its one entry point's name.
inline constexpr const char* kImageLibsModuleName = "pinchpic-imagelibs.so";
inline constexpr const char* kImageLibsEntriesName = "pinchpic_imagelibs_entries";
