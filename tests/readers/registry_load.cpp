/*
 * Helpers the reader tests share. LoadThroughRegistry registers the formats, loads bytes through
 * TPicture while a warning collector listens, and records the graphic's class, its incomplete
 * reason, its pixel depth and its pixels converted to RGB. LoadFileThroughRegistry takes the
 * extension from the file name. PillowReferences and MagickReference run external decoders through
 * the shell and parse their output with ParseReference. MaxSampleDifference compares two decodes,
 * and TruncationSweep loads prefixes of a file and counts how each load ended.
 */
#include "readers/registry_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bitmapstuff/bitmapstuff.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "readers/registration.h"

namespace pinchpic::test {

namespace fs = std::filesystem;

namespace {

// Gives 0 for a graphic that is not a TBitmap or has a pixel format not listed here.
int BitsOf(TGraphic& graphic) {
  auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
  if (!bitmap) return 0;
  switch (bitmap->PixelFormat()) {
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
      return 15;
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    case pf32bit:
      return 32;
    default:
      return 0;
  }
}

// Reads "<w> <h>\n" + RGB bytes.
Reference ParseReference(const std::string& text) {
  Reference r;
  const auto nl = text.find('\n');
  // Any malformed text gives an empty Reference, whose ok() is false. For example, "2 1\n"
  // followed by 6 bytes is accepted; 5 bytes are not.
  if (nl == std::string::npos || std::sscanf(text.c_str(), "%d %d", &r.width, &r.height) != 2)
    return {};
  r.rgb.assign(text.begin() + static_cast<std::ptrdiff_t>(nl) + 1, text.end());
  if (r.rgb.size() != std::size_t(r.width) * r.height * 3) return {};
  return r;
}

}  // namespace

Loaded LoadThroughRegistry(const Bytes& bytes, const std::string& extension) {
  // Formats are registered before each load so that the registry can resolve the extension.
  RegisterAllFormats();
  Loaded result;
  // The collector exists for the whole load, and its warnings are read after the try so that
  // failed loads keep them too.
  WarningCollector warnings;
  TMemoryStream stream(bytes);
  try {
    TPicture picture;
    picture.LoadFromStream(stream, extension);
    TGraphic& graphic = *picture.Graphic();
    result.className = graphic.ClassName();
    result.incomplete = graphic.IncompleteReason();
    result.pixelFormatBits = BitsOf(graphic);
    result.width = graphic.Width();
    result.height = graphic.Height();
    // Zero-size graphics, such as a quiet reader's empty picture, still count as ok but give no
    // pixels.
    if (result.width > 0 && result.height > 0) {
      const auto bitmap = GraphicToBitmap(graphic);
      std::vector<TColor> row(static_cast<std::size_t>(bitmap->Width()));
      for (int y = 0; y < bitmap->Height(); ++y) {
        bitmap->ReadRowColors(y, row.data());
        for (TColor c : row)
          result.rgb.insert(result.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
      }
    }
    result.ok = true;
  } catch (const Exception& e) {
    result.error = e.Message();
  }
  result.warnings = warnings.Warnings();
  return result;
}

Loaded LoadFileThroughRegistry(const fs::path& file) {
  std::string ext = file.extension().string();
  // ".rla" becomes "rla"; a name without an extension gives an empty string.
  if (!ext.empty()) ext.erase(0, 1);
  return LoadThroughRegistry(ReadFileBytes(file), ext);
}

std::vector<Reference> PillowReferences(const std::vector<fs::path>& files) {
  std::vector<Reference> refs(files.size());
  const std::string python = PythonWithPil();
  // With no Python that has PIL, or no files, every reference stays empty.
  if (python.empty() || files.empty()) return refs;
  TempDir dir;
  std::string command = python + " '" + (DataDir() / "../tools/pillow_rgb.py").string() + "' '" +
                        dir.path().string() + "'";
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  // If the whole run fails, every reference stays empty.
  if (RunCommand(command + " 2>/dev/null") != 0) return refs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = files[i].string();
    // The output is looked up by the file's path with '/' turned into '_' plus ".rgb": "a/b.sgi"
    // gives "a_b.sgi.rgb".
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path out = dir / (name + ".rgb");
    // A missing output leaves that file's reference empty.
    if (!fs::exists(out)) continue;
    const Bytes bytes = ReadFileBytes(out);
    refs[i] = ParseReference(std::string(bytes.begin(), bytes.end()));
  }
  return refs;
}

Reference MagickReference(const std::string& input, const std::string& options) {
  TempDir dir;
  const fs::path out = dir / "ref.rgb";
  // -depth 8 on the way out rounds deeper samples to the nearest 8-bit value.
  const std::string command = "convert '" + input + "' " + options +
                              " -colorspace sRGB -depth 8 rgb:'" + out.string() + "' 2>/dev/null";
  std::string size;
  if (RunCommand(command) != 0 || !fs::exists(out)) return {};
  // identify's first output line, "<w> <h>", is put before the raw bytes so that ParseReference
  // checks the byte count against it.
  if (RunCommand("identify -format '%w %h' '" + input + "' 2>/dev/null", &size) != 0) return {};
  const Bytes bytes = ReadFileBytes(out);
  return ParseReference(size.substr(0, size.find_first_of("\n")) + "\n" +
                        std::string(bytes.begin(), bytes.end()));
}

int MaxSampleDifference(const Bytes& a, const Bytes& b) {
  // 256 is above any possible byte difference, so a size mismatch always reads as the worst
  // result.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::array<int, 3> TruncationSweep(const Bytes& bytes, const std::string& extension,
                                   std::size_t everyByteUpTo, std::size_t steps) {
  std::array<int, 3> counts{};
  // Files up to everyByteUpTo bytes use step 1; otherwise size / steps, at least 1. A 60000-byte
  // file with 600 steps tries lengths 0, 100, ..., 59900. The whole file is never loaded, since n
  // stays below its size.
  const std::size_t step =
      bytes.size() <= everyByteUpTo ? 1 : std::max<std::size_t>(1, bytes.size() / steps);
  for (std::size_t n = 0; n < bytes.size(); n += step) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const Loaded r = LoadThroughRegistry(prefix, extension);
    // Index 2 counts errors, 1 counts incomplete pictures or loads with warnings, and 0 counts
    // whole pictures.
    if (!r.ok)
      ++counts[2];
    else if (!r.incomplete.empty() || !r.warnings.empty())
      ++counts[1];
    else
      ++counts[0];
  }
  return counts;
}

}  // namespace pinchpic::test
