// WebP, HEIF/AVIF and JPEG XL decoding as a module that the core program
// loads when it first meets such a file, so that a start that never does
// loads none of libwebp, libheif (with its HEVC and AV1 codecs) and libjxl.
// Plain C data crosses the boundary: the module keeps its own copy of the
// platform layer, so the caller passes in its image limit.
#pragma once

#include <cstddef>

extern "C" {

enum PinchpicLibraryFormat {
  PINCHPIC_LIBRARY_WEBP = 1,
  PINCHPIC_LIBRARY_HEIF = 2,  // and AVIF
  PINCHPIC_LIBRARY_JXL = 3,
};

// What a header step or a decoding found. Strings end with a zero byte; the
// module owns everything until pinchpic_release_library_image.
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
  char* incomplete;  // why the picture ended early, or null
  char* warnings;    // recoverable damage, one line each, or null
  // Failure: the message, and whether it was memory that ran out.
  char* error;
  int outOfMemory;
};

// The header step: 1 with the size and sample fields filled, 0 when the data
// is not of the format at all, -1 with error.
int pinchpic_read_library_header(int format, const unsigned char* data, std::size_t size,
                                 unsigned long long pixelLimit, PinchpicLibraryImage* result);
// The whole picture (of an animation, the first frame): 1 with the picture,
// -1 with error.
int pinchpic_decode_library_image(int format, const unsigned char* data, std::size_t size,
                                  unsigned long long pixelLimit, PinchpicLibraryImage* result);
void pinchpic_release_library_image(PinchpicLibraryImage* result);
}

// The entry points, reached directly (tests, fuzz targets, the GUI part) or
// through the module (the core program).
struct PinchpicImageLibraries {
  decltype(&pinchpic_read_library_header) readHeader = nullptr;
  decltype(&pinchpic_decode_library_image) decode = nullptr;
  decltype(&pinchpic_release_library_image) release = nullptr;
};

namespace pinchpic {
// Raises EInvalidGraphic naming the module when it cannot be loaded.
const PinchpicImageLibraries& ImageLibraries();
}  // namespace pinchpic

// The module's file name, and its entry points' names.
inline constexpr const char* kImageLibsModuleName = "pinchpic-imagelibs.so";
inline constexpr const char* kImageLibsHeaderEntry = "pinchpic_read_library_header";
inline constexpr const char* kImageLibsDecodeEntry = "pinchpic_decode_library_image";
inline constexpr const char* kImageLibsReleaseEntry = "pinchpic_release_library_image";
