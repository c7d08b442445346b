// Overflow-checked size arithmetic and the image limits every reader applies
// before allocating pixel storage.
#pragma once

#include <cstdint>
#include <limits>

namespace pinchpic {

// Largest picture any reader accepts: width x height at most 2^29 pixels.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 29;

// The limit ImageSizeAllowed applies: kMaxImagePixels, unless lowered for a
// process that must not allocate large pictures (fuzz targets).
inline std::uint64_t& ImagePixelLimitStorage() {
  static std::uint64_t limit = kMaxImagePixels;
  return limit;
}
inline std::uint64_t ImagePixelLimit() {
  return ImagePixelLimitStorage();
}
// Sets the limit, capped at kMaxImagePixels.
inline void SetImagePixelLimit(std::uint64_t pixels) {
  ImagePixelLimitStorage() = pixels < kMaxImagePixels ? pixels : kMaxImagePixels;
}

// a * b into out; false when the product does not fit 64 bits.
inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
inline bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// True when width and height are positive and width x height is within ImagePixelLimit().
inline bool ImageSizeAllowed(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return false;
  std::uint64_t pixels = 0;
  if (!CheckedMul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels))
    return false;
  return pixels <= ImagePixelLimit();
}

// How many pixels a decoder may make from little data. A header can claim
// hundreds of megapixels in a few bytes; each format's densest coding gives at
// most pixelsPerByte pixels per byte of coded data (a rational number:
// numerator over denominator), so a picture larger than that did not come
// from the data. Pictures up to kPixelsWithoutData are let through whatever
// the data (skips, early ends and backgrounds are legitimate), since their
// cost is small anyway.
inline constexpr std::uint64_t kPixelsWithoutData = std::uint64_t{1} << 24;

struct PixelsPerByte {
  std::uint64_t numerator;
  std::uint64_t denominator;
};

// The most pixels `bytes` of coded data can describe, saturating at UINT64_MAX.
inline std::uint64_t MostPixelsFrom(std::uint64_t bytes, PixelsPerByte density) {
  std::uint64_t product = 0;
  if (!CheckedMul(bytes, density.numerator, product)) return UINT64_MAX;
  return product / density.denominator;
}

// True when width x height pixels may have come from `bytes` of coded data:
// within kPixelsWithoutData, or within what the data can describe.
inline bool DataCanHoldImage(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                             PixelsPerByte density) {
  std::uint64_t pixels = 0;
  if (!CheckedMul(width, height, pixels)) return false;
  return pixels <= kPixelsWithoutData || pixels <= MostPixelsFrom(bytes, density);
}

// Bytes of one row padded to 32 bits, as bitmaps store them.
inline std::uint64_t PaddedRowBytes(std::uint64_t width, unsigned bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 32) * 4;
}

}  // namespace pinchpic
