/*
 * Turns pictures into plain 8-bit RGB sample arrays and compares them. RgbOf reads a bitmap row by
 * row, while PillowRgb and MagickRgb get reference decodes by running Python with Pillow or
 * ImageMagick through the shell and reading back raw sample files. SameRgb checks sizes first,
 * then counts the samples outside the tolerance and names the first one. The reference functions
 * give an empty map or nothing when the tool is missing or fails, so callers can skip instead of
 * failing. Each external run writes into its own TempDir, which is removed when the function
 * returns.
 */
#include "common/rgb_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/test_support.h"

namespace pinchpic::test {

namespace fs = std::filesystem;

RgbImage RgbOf(const TBitmap& bitmap) {
  RgbImage image;
  // Width() and Height() are not const in the bitmap's interface.
  image.width = const_cast<TBitmap&>(bitmap).Width();
  image.height = const_cast<TBitmap&>(bitmap).Height();
  // A negative width or height is clamped to 0 for the buffer sizes.
  std::vector<TColor> row(static_cast<std::size_t>(std::max(image.width, 0)));
  image.rgb.reserve(row.size() * 3 * static_cast<std::size_t>(std::max(image.height, 0)));
  for (int y = 0; y < image.height; ++y) {
    // ReadRowColors fills one TColor per column. GetRValue, GetGValue and GetBValue split each one
    // into three samples, appended in red, green, blue order.
    bitmap.ReadRowColors(y, row.data());
    for (TColor c : row)
      image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  }
  return image;
}

testing::AssertionResult SameRgb(const RgbImage& actual, const RgbImage& expected,
                                 RgbTolerance tolerance) {
  if (actual.width != expected.width || actual.height != expected.height)
    return testing::AssertionFailure()
           << "size " << actual.width << " x " << actual.height << ", expected " << expected.width
           << " x " << expected.height;
  if (actual.rgb.size() != expected.rgb.size())
    return testing::AssertionFailure()
           << actual.rgb.size() << " samples, expected " << expected.rgb.size();
  std::size_t differing = 0, first = 0;
  int largest = 0;
  for (std::size_t i = 0; i < actual.rgb.size(); ++i) {
    // Both samples lose their low bits before subtracting. With lowBits 3, the samples 200 and 207
    // both become 25, so they count as equal.
    const int d =
        std::abs((actual.rgb[i] >> tolerance.lowBits) - (expected.rgb[i] >> tolerance.lowBits));
    if (d <= tolerance.difference) continue;
    // Only the first differing index is kept; the count and the largest difference cover all
    // samples.
    if (differing++ == 0) first = i;
    largest = std::max(largest, d);
  }
  if (differing == 0) return testing::AssertionSuccess();
  // first is a sample index. Dividing by 3 gives the pixel, and at is its red sample. For example,
  // sample 3007 at width 1000 is pixel 1002, which is (2, 1), with at = 3006.
  const std::size_t pixel = first / 3, at = pixel * 3;
  // Clamping to 1 keeps the modulo and division valid when the reported width is 0 or negative.
  const std::size_t width = static_cast<std::size_t>(std::max(actual.width, 1));
  return testing::AssertionFailure()
         << differing << " samples differ by up to " << largest << " (allowed "
         << tolerance.difference << "); first at pixel (" << pixel % width << ", " << pixel / width
         << "): got " << int(actual.rgb[at]) << "," << int(actual.rgb[at + 1]) << ","
         << int(actual.rgb[at + 2]) << ", expected " << int(expected.rgb[at]) << ","
         << int(expected.rgb[at + 1]) << "," << int(expected.rgb[at + 2]);
}

namespace {

// "<w> <h>\n" followed by exactly w x h x 3 samples.
std::optional<RgbImage> ParseRgbFile(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  const Bytes bytes = ReadFileBytes(file);
  const auto nl = std::find(bytes.begin(), bytes.end(), '\n');
  if (nl == bytes.end()) return std::nullopt;
  RgbImage image;
  const std::string header(bytes.begin(), nl);
  // The rest after the newline is taken as samples, and their count must match exactly. A 2 x 3
  // image needs 18 bytes.
  if (std::sscanf(header.c_str(), "%d %d", &image.width, &image.height) != 2) return std::nullopt;
  image.rgb.assign(nl + 1, bytes.end());
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
    return std::nullopt;
  return image;
}

}  // namespace

std::map<std::string, RgbImage> PillowRgb(const std::vector<fs::path>& files) {
  std::map<std::string, RgbImage> references;
  const std::string python = PythonWithPil();
  if (python.empty() || files.empty()) return references;
  TempDir out;
  std::string command = python;
  // Every argument is quoted so that spaces and quotes in paths survive the shell.
  for (const fs::path& argument : {DataDir() / "../tools/pillow_rgb.py", out.path()}) {
    command += ' ';
    command += Quoted(argument.string());
  }
  for (const auto& f : files) {
    command += ' ';
    command += Quoted(f.string());
  }
  // A non-zero exit leaves the map empty, and the script's error output is discarded.
  if (RunCommand(command + " 2>/dev/null") != 0) return references;
  for (const auto& f : files) {
    std::string name = f.string();
    // Each result is read back under the input path with slashes turned to underscores plus
    // ".rgb", so "a/b.png" becomes "a_b.png.rgb". Files without a valid result get no entry.
    std::replace(name.begin(), name.end(), '/', '_');
    if (auto image = ParseRgbFile(out / (name + ".rgb"))) references[f.string()] = *image;
  }
  return references;
}

std::optional<RgbImage> MagickRgb(const std::string& input, const std::string& options,
                                  MagickSamples samples) {
  if (!HaveTool("convert")) return std::nullopt;
  RgbImage image;
  std::string size;
  std::string identify = "identify -format '%w %h\\n' ";
  identify += Quoted(input);
  identify += " 2>/dev/null";
  // The size comes from identify first, because raw rgb output carries no dimensions.
  if (RunCommand(identify, &size) != 0 ||
      std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2)
    return std::nullopt;
  TempDir out;
  const fs::path raw = out / "image.rgb";
  // Rounded lets ImageMagick write 8-bit samples. HighByte and Scaled ask for 16-bit big-endian
  // ones so that the narrowing happens below.
  const bool wide = samples != MagickSamples::Rounded;
  // -depth 8 on the way out rounds deeper samples to the nearest 8-bit value.
  std::string convert = "convert ";
  convert += Quoted(input);
  convert += ' ';
  convert += options;
  convert += wide ? " -alpha off -colorspace sRGB -depth 16 -endian MSB "
                  : " -alpha off -colorspace sRGB -depth 8 ";
  convert += Quoted("rgb:" + raw.string());
  convert += " 2>/dev/null";
  if (RunCommand(convert) != 0 || !fs::exists(raw)) return std::nullopt;
  const Bytes bytes = ReadFileBytes(raw);
  if (!wide) {
    image.rgb = bytes;
  } else {
    image.rgb.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
      // For v = 0xFF00 (65280), HighByte gives 255, while Scaled gives 65280 x 255 / 65535 = 254.
      const std::uint32_t v = std::uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1];
      image.rgb[i] =
          static_cast<std::uint8_t>(samples == MagickSamples::HighByte ? v >> 8 : v * 255 / 65535);
    }
  }
  // A short or overlong output, such as several frames, fails the width x height x 3 check.
  if (image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
    return std::nullopt;
  return image;
}

}  // namespace pinchpic::test
