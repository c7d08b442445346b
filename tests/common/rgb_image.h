// A picture as 8-bit RGB samples, the comparison of two with the first
// difference named, and the same pictures as other programs decode them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace pinchpic::test {

using Bytes = std::vector<std::uint8_t>;

struct RgbImage {
  int width = 0, height = 0;
  Bytes rgb;  // red, green, blue per pixel, top row first
};

// The bitmap's pixels in any pixel format, as ReadRowColors gives them.
RgbImage RgbOf(const TBitmap& bitmap);

// How far two samples may be apart and still count as equal: up to
// `difference`, after both lost their low `lowBits` bits (5-bit channels that
// a reference widens its own way).
struct RgbTolerance {
  int difference = 0;
  unsigned lowBits = 0;
};

// Equal sizes and samples within the tolerance. A failure names the sizes, or
// how many samples differ, the largest difference and the first pixel that
// differs with both its values.
testing::AssertionResult SameRgb(const RgbImage& actual, const RgbImage& expected,
                                 RgbTolerance tolerance = {});

// Pillow's Image.convert("RGB") of each file (tests/tools/pillow_rgb.py, one
// Python run for all), keyed by the path as given; files Pillow refuses, or
// all when Pillow is missing, have no entry.
std::map<std::string, RgbImage> PillowRgb(const std::vector<std::filesystem::path>& files);

// How ImageMagick's samples become 8-bit ones: its own rounding to 8 bits, the
// high byte of its 16-bit samples, or those scaled as the colour manager does
// (v x 255 div 65535).
enum class MagickSamples { Rounded, HighByte, Scaled };

// ImageMagick's decode of `input` (a path, with a coder prefix such as "pcd:"
// or a frame suffix such as "[0]" where needed), converted to sRGB without
// alpha; `options` go before the output. Nothing when it refuses the input.
std::optional<RgbImage> MagickRgb(const std::string& input, const std::string& options = "",
                                  MagickSamples samples = MagickSamples::Rounded);

}  // namespace pinchpic::test
