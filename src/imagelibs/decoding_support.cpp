/*
 * Shared helpers for the library decoders: allocating the output pixel buffer, raising
 * EInvalidGraphic with the format named, checking a picture's size against the limits, and turning
 * decoded rows into blue, green, red with alpha blended over white. A decoder calls CheckImageSize
 * while reading the header, then AllocatePixels, and ToBgrOverWhite last. ToBgrOverWhite may work
 * in place, since each output row starts no later than its input row and is no longer.
 */
#include <cstring>

#include "imagelibs/library_decoding.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"

namespace pinchpic::imagelibs {

Pixels AllocatePixels(std::uint64_t bytes) {
  // malloc(0) may return null, so at least 1 byte is asked for; a null result then means only that
  // allocation failed.
  Pixels pixels(static_cast<std::uint8_t*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!pixels) throw EOutOfMemory();
  return pixels;
}

void DecodeError(const char* formatName, const std::string& cause) {
  throw EInvalidGraphic(Fmt(library_msg::kLibraryDecodeError, formatName, cause.c_str()));
}

void NoPixelsError(const char* formatName) {
  throw EInvalidGraphic(Fmt(library_msg::kLibraryNoPixels, formatName));
}

void InvalidFormatError(const char* formatName) {
  throw EInvalidGraphic(Fmt(library_msg::kInvalidFormat, formatName));
}

void CheckImageSize(std::uint64_t width, std::uint64_t height, std::uint64_t pixelLimit,
                    const char* formatName, PictureHeader& header) {
  // A side of zero makes the data invalid, not too large.
  if (width == 0 || height == 0) InvalidFormatError(formatName);
  std::uint64_t pixels = 0;
  // kMaxImagePixels per side keeps both within 32 bits and the figures printable.
  if (width > kMaxImagePixels || height > kMaxImagePixels || !CheckedMul(width, height, pixels) ||
      pixels > pixelLimit || pixels > kMaxImagePixels)
    throw EInvalidGraphic(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  // The header is written only once every check has passed.
  header.width = width;
  header.height = height;
}

void ToBgrOverWhite(const std::uint8_t* in, std::size_t stride, SampleOrder order,
                    std::uint8_t* out, std::size_t width, int rows) {
  const std::size_t outStride = 3 * width;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* s = in + static_cast<std::size_t>(y) * stride;
    std::uint8_t* d = out + static_cast<std::size_t>(y) * outStride;
    switch (order) {
      case SampleOrder::BGR:
        // When converting in place, rows after the first overlap their source, so memmove is
        // needed; when source and output coincide, there is nothing to copy.
        if (s != d) std::memmove(d, s, outStride);
        break;
      // Each pixel is read whole before it is written: in place, its output
      // never lies beyond its input.
      case SampleOrder::RGB:
        for (std::size_t x = 0; x < width; ++x, s += 3, d += 3) {
          const std::uint8_t r = s[0], g = s[1], b = s[2];
          d[0] = b;
          d[1] = g;
          d[2] = r;
        }
        break;
      case SampleOrder::BGRA:
        for (std::size_t x = 0; x < width; ++x, s += 4, d += 3) {
          const unsigned b = s[0], g = s[1], r = s[2], a = s[3];
          d[0] = BlendOverWhite(b, a);
          d[1] = BlendOverWhite(g, a);
          d[2] = BlendOverWhite(r, a);
        }
        break;
      // RGBA differs from BGRA only in which sample is read as red and which as blue; both write
      // blue, green, red.
      case SampleOrder::RGBA:
        for (std::size_t x = 0; x < width; ++x, s += 4, d += 3) {
          const unsigned r = s[0], g = s[1], b = s[2], a = s[3];
          d[0] = BlendOverWhite(b, a);
          d[1] = BlendOverWhite(g, a);
          d[2] = BlendOverWhite(r, a);
        }
        break;
    }
  }
}

}  // namespace pinchpic::imagelibs
