// Checks shared by the reader tests: a picture's pixels as the working bitmap
// sees them, reference renderings by Pillow and ImageMagick, pixel comparison
// with a readable first difference, and the truncation sweep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The bitmap's pixels in any pixel format as red, green, blue bytes, top row first.
RgbImage RgbOf(const TBitmap& bitmap);

// Pillow's renderings (tests/tools/pillow_rgb.py), keyed by the path as
// given; files Pillow refuses are missing.
std::map<std::string, RgbImage> PillowRgb(const std::vector<std::filesystem::path>& files);
// ImageMagick's rendering of the first frame without alpha; `coder` forces a
// format ("pcx" for .scr files). Nothing when it refuses the file.
std::optional<RgbImage> MagickRgb(const std::filesystem::path& file, const std::string& coder = "");
// ImageMagick's 16-bit samples of the file, each cut to its high byte.
std::optional<RgbImage> MagickRgbHighBytes(const std::filesystem::path& file);

// Equal sizes and samples; with `shift`, samples are compared without their
// low `shift` bits (5-bit channels that references widen in their own way).
testing::AssertionResult SameRgb(const RgbImage& actual, const RgbImage& expected,
                                 unsigned shift = 0);

// How a load ended.
struct LoadOutcome {
  bool raised = false;      // a pinchpic::Exception
  std::string message;      // its text
  bool empty = true;        // no picture
  bool incomplete = false;  // a picture marked incomplete
};
LoadOutcome LoadBytes(TBitmap& reader, const Bytes& bytes);

// Loads every prefix of `bytes` (every k-th length for large files, at most
// about maxLoads loads) with one reader from make(), then the whole file.
// Each prefix must end in a picture, a picture marked incomplete, an empty
// reader or a pinchpic Exception; anything else is reported as a failure
// naming the length. The whole file must then load completely.
void TruncationSweep(const std::function<std::unique_ptr<TBitmap>()>& make, const Bytes& bytes,
                     const std::string& name, std::size_t maxLoads = 1000);

}  // namespace pinchpic::test
