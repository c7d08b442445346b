/*
 * Helpers for the reader tests. They turn a loaded bitmap into packed 8-bit RGB, get reference RGB
 * images by running Pillow or ImageMagick's identify and convert as external commands, compare two
 * images sample by sample, and load byte strings into a reader. The reference fetchers return an
 * empty map or nullopt when a tool is missing or a command fails, so callers decide what to do.
 * TruncationSweep reuses one reader for many prefixes of a file and then the whole file, so it
 * also checks that a failed load leaves the reader usable.
 */
#include "readers/picture_checks.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/test_support.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic::test {

namespace fs = std::filesystem;

// Reads each row as TColor values and splits each into its R, G and B bytes, giving 3 x width x
// height samples with the top row first.
RgbImage RgbOf(const TBitmap& bitmap) {
  RgbImage image;
  image.width = const_cast<TBitmap&>(bitmap).Width();
  image.height = const_cast<TBitmap&>(bitmap).Height();
  std::vector<TColor> row(static_cast<std::size_t>(image.width));
  image.rgb.reserve(row.size() * 3 * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    bitmap.ReadRowColors(y, row.data());
    for (TColor c : row)
      image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  }
  return image;
}

namespace {

// "<w> <h>\n" followed by the samples.
std::optional<RgbImage> ParseRgbFile(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  const Bytes bytes = ReadFileBytes(file);
  const auto nl = std::find(bytes.begin(), bytes.end(), '\n');
  if (nl == bytes.end()) return std::nullopt;
  RgbImage image;
  const std::string header(bytes.begin(), nl);
  // The header must hold two integers. The bytes after the newline are taken as they are, with no
  // check that their count matches the size.
  if (std::sscanf(header.c_str(), "%d %d", &image.width, &image.height) != 2) return std::nullopt;
  image.rgb.assign(nl + 1, bytes.end());
  return image;
}

}  // namespace

std::map<std::string, RgbImage> PillowRgb(const std::vector<fs::path>& files) {
  std::map<std::string, RgbImage> references;
  // Without a Python that has PIL, or with no files, the map stays empty.
  if (PythonWithPil().empty() || files.empty()) return references;
  TempDir out;
  std::string command = PythonWithPil() + " '" + (DataDir() / "../tools/pillow_rgb.py").string() +
                        "' '" + out.path().string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  // One process handles every file. A nonzero exit drops all references, while a file the script
  // wrote nothing for is simply absent from the map.
  if (RunCommand(command + " 2>/dev/null") != 0) return references;
  for (const auto& f : files) {
    std::string name = f.string();
    // Output is named after the full input path with '/' turned into '_', so "a/b.psd" is read
    // back from "a_b.psd.rgb".
    std::replace(name.begin(), name.end(), '/', '_');
    if (auto image = ParseRgbFile(out / (name + ".rgb"))) references[f.string()] = *image;
  }
  return references;
}

std::optional<RgbImage> MagickRgb(const fs::path& file, const std::string& coder) {
  if (!HaveTool("convert")) return std::nullopt;
  TempDir out;
  // "[0]" selects the first frame, and a nonempty coder is put in front, so coder "pcd" with x.pcd
  // gives "pcd:x.pcd[0]".
  const std::string source = (coder.empty() ? "" : coder + ":") + file.string() + "[0]";
  std::string size;
  if (RunCommand("identify -format '%w %h' '" + source + "' 2>/dev/null", &size) != 0)
    return std::nullopt;
  const fs::path raw = out / "image.rgb";
  // With alpha off and a depth of 8, the raw output holds three bytes per pixel.
  if (RunCommand("convert '" + source + "' -alpha off -depth 8 'rgb:" + raw.string() +
                 "' 2>/dev/null") != 0)
    return std::nullopt;
  RgbImage image;
  if (std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2) return std::nullopt;
  image.rgb = ReadFileBytes(raw);
  return image;
}

std::optional<RgbImage> MagickRgbHighBytes(const fs::path& file) {
  if (!HaveTool("convert")) return std::nullopt;
  TempDir out;
  const std::string source = file.string() + "[0]";
  std::string size;
  if (RunCommand("identify -format '%w %h' '" + source + "' 2>/dev/null", &size) != 0)
    return std::nullopt;
  const fs::path raw = out / "image.rgb";
  if (RunCommand("convert '" + source + "' -alpha off -depth 16 -endian MSB 'rgb:" + raw.string() +
                 "' 2>/dev/null") != 0)
    return std::nullopt;
  RgbImage image;
  if (std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2) return std::nullopt;
  const Bytes wide = ReadFileBytes(raw);
  // Keeping every other byte of the big-endian 16-bit output keeps each high byte, so 0x12 0x34
  // becomes 0x12.
  for (std::size_t i = 0; i < wide.size(); i += 2) image.rgb.push_back(wide[i]);
  return image;
}

// Samples are compared after a right shift by shift. With a shift of 1, 100 and 101 match (both
// give 50), but 101 and 102 do not.
testing::AssertionResult SameRgb(const RgbImage& actual, const RgbImage& expected, unsigned shift) {
  if (actual.width != expected.width || actual.height != expected.height)
    return testing::AssertionFailure()
           << "size " << actual.width << " x " << actual.height << ", expected " << expected.width
           << " x " << expected.height;
  if (actual.rgb.size() != expected.rgb.size())
    return testing::AssertionFailure()
           << actual.rgb.size() << " samples, expected " << expected.rgb.size();
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < actual.rgb.size(); ++i)
    if ((actual.rgb[i] >> shift) != (expected.rgb[i] >> shift) && differing++ == 0) first = i;
  if (differing == 0) return testing::AssertionSuccess();
  // The report shows the whole pixel that holds the first differing sample.
  const std::size_t pixel = first / 3;
  const std::size_t at = pixel * 3;
  std::ostringstream s;
  s << differing << " samples differ; first at pixel (" << pixel % actual.width << ", "
    << pixel / actual.width << "): got " << int(actual.rgb[at]) << "," << int(actual.rgb[at + 1])
    << "," << int(actual.rgb[at + 2]) << ", expected " << int(expected.rgb[at]) << ","
    << int(expected.rgb[at + 1]) << "," << int(expected.rgb[at + 2]);
  return testing::AssertionFailure() << s.str();
}

// Only Exception is caught here. Empty and Incomplete are read even after a raise, so they
// describe what the failed load left behind.
LoadOutcome LoadBytes(TBitmap& reader, const Bytes& bytes) {
  LoadOutcome outcome;
  TMemoryStream stream(bytes);
  try {
    reader.LoadFromStream(stream);
  } catch (const Exception& e) {
    outcome.raised = true;
    outcome.message = e.Message();
  }
  outcome.empty = reader.Empty();
  outcome.incomplete = reader.Incomplete();
  return outcome;
}

void TruncationSweep(const std::function<std::unique_ptr<TBitmap>()>& make, const Bytes& bytes,
                     const std::string& name, std::size_t maxLoads) {
  // For 10000 bytes and maxLoads 150, the step is 66, so about 152 prefixes are tried. Files
  // shorter than maxLoads are cut at every length, starting with the empty one.
  const std::size_t step = std::max<std::size_t>(1, bytes.size() / maxLoads);
  // One reader for all the loads: each must also leave it fit for the next.
  auto reader = make();
  for (std::size_t length = 0; length < bytes.size(); length += step) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    try {
      const LoadOutcome outcome = LoadBytes(*reader, prefix);
      // Otherwise a picture, whole or marked incomplete, or an empty reader.
      if (outcome.raised) {
        // A raised exception must carry a message.
        EXPECT_FALSE(outcome.message.empty()) << name << " cut at " << length;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " cut at " << length << ": foreign exception " << e.what();
    }
  }
  // And the whole file still loads afterwards.
  const LoadOutcome whole = LoadBytes(*reader, bytes);
  EXPECT_FALSE(whole.raised) << name << ": " << whole.message;
  // After all the failed loads, the whole file must still give a complete picture.
  EXPECT_FALSE(whole.empty || whole.incomplete) << name;
}

}  // namespace pinchpic::test
