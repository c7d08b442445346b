// The decoding through libwebp, libheif and libjxl behind the module's entry
// points (image_module.h): plain functions over the file's bytes, raising the
// platform's exceptions with the messages of library_messages.h.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imagelibs/library_messages.h"

namespace pinchpic {

namespace imagelibs {

struct FreeDelete {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
// Memory from malloc, so that it can be handed across the module boundary.
using Pixels = std::unique_ptr<std::uint8_t, FreeDelete>;
// Raises EOutOfMemory when malloc refuses.
Pixels AllocatePixels(std::uint64_t bytes);

struct PictureHeader {
  std::uint64_t width = 0, height = 0;  // as shown, checked against the limit
  bool alpha = false;
  int bitsPerSample = 8;
  int samplesPerPixel = 3;  // alpha included
};

struct Picture {
  PictureHeader header;
  Pixels pixels;  // rows of 3 x width bytes, blue first, over white
  int rows = 0;   // rows decoded from the top; the rest is white
  bool complete = true;
  std::vector<std::uint8_t> iccProfile;
};

// The header steps answer false for data that is not of their format; the
// decoders raise the format's invalid-format message for it.
bool ReadWebPHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                    PictureHeader& header);
Picture DecodeWebP(std::span<const std::uint8_t> data, std::uint64_t pixelLimit);
bool ReadHEIFHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                    PictureHeader& header);
Picture DecodeHEIF(std::span<const std::uint8_t> data, std::uint64_t pixelLimit);
bool ReadJXLHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                   PictureHeader& header);
Picture DecodeJXL(std::span<const std::uint8_t> data, std::uint64_t pixelLimit);

// --- Shared by the three ---------------------------------------------------

// Raises EInvalidGraphic with kLibraryDecodeError.
[[noreturn]] void DecodeError(const char* formatName, const std::string& cause);
[[noreturn]] void NoPixelsError(const char* formatName);
[[noreturn]] void InvalidFormatError(const char* formatName);

// Records the size a library reports, before it allocates anything for it:
// zero sides are invalid, a size beyond the limit raises the size-limit
// message with the library's own figures (which may not fit 32 bits).
void CheckImageSize(std::uint64_t width, std::uint64_t height, std::uint64_t pixelLimit,
                    const char* formatName, PictureHeader& header);

// One colour channel over white: alpha x colour + (255 - alpha) x 255, with
// the rounding of the PNG drawing code.
inline std::uint8_t BlendOverWhite(unsigned colour, unsigned alpha) {
  return static_cast<std::uint8_t>((colour * alpha + (255 - alpha) * 255 + 255) >> 8);
}

// How a library hands over its samples.
enum class SampleOrder { RGB, BGR, RGBA, BGRA };

// Turns `rows` rows of `width` pixels, `stride` bytes apart, into packed
// rows of blue, green, red over white at `out`. `out` may be `in`: each
// output row lies at or before its input row.
void ToBgrOverWhite(const std::uint8_t* in, std::size_t stride, SampleOrder order,
                    std::uint8_t* out, std::size_t width, int rows);

}  // namespace imagelibs
}  // namespace pinchpic
