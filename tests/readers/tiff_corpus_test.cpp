// The TIFF reader on the files of the shared corpus, compared with libtiff:
// libtiff's uncompressed copy of the first image (tiffcp) gives the samples,
// turned into colours the way the reader converts them (16-bit samples
// v x 255 / 65535, other depths v x 255 / (2^bits - 1), minimum-is-white
// inverted, palettes of 16-bit entries, CMYK and L*a*b* through the colour
// manager); YCbCr images are compared with libtiff's own RGBA rendering
// (tiff2rgba), which converts the colours with slightly different rounding.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "color/color_manager.h"
#include "common/test_support.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "readers/formats/tiff.h"
#include "readers/formats/tiff_directory.h"
#include "readers/tiff_strips.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<TColor> pixels;
};

// The samples of libtiff's uncompressed little-endian copy, in strips, with
// the samples of a pixel together or in planes as in the original. Where
// libtiff stops early, the rows it wrote.
struct Samples {
  test::TiffStrips tiff;
  Bytes data;
  std::uint32_t rows = 0;  // complete rows in data
  std::uint32_t Sample(std::uint32_t x, std::uint32_t y, unsigned c) const {
    const bool planar = tiff.planar == 2;
    const std::size_t line = tiff.BytesPerLine();
    const std::uint64_t index = planar ? x : std::uint64_t{x} * tiff.samplesPerPixel + c;
    const std::uint8_t* row =
        data.data() + (planar ? std::size_t{c} * tiff.height * line : 0) + std::size_t{y} * line;
    const unsigned bits = tiff.bitsPerSample;
    if (bits == 8) return row[index];
    if (bits == 16) return row[2 * index] | row[2 * index + 1] << 8;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const std::uint64_t pos = index * bits + i;
      v = v << 1 | ((row[pos >> 3] >> (7 - (pos & 7))) & 1u);
    }
    return v;
  }
  std::uint8_t Scaled(std::uint32_t x, std::uint32_t y, unsigned c) const {
    const unsigned bits = tiff.bitsPerSample;
    if (bits > 16) return 0;  // such files are not shown (see ExceptionFor)
    const std::uint32_t v = Sample(x, y, c);
    return static_cast<std::uint8_t>(bits == 16 ? v * 255 / 65535 : v * 255 / ((1u << bits) - 1));
  }
};

// The command that makes libtiff's copy of the first image of file.
std::string CopyCommand(const fs::path& file, const fs::path& copy) {
  return "tiffcp -s -c none -f msb2lsb -L '" + file.string() + ",0' '" + copy.string() +
         "' >/dev/null 2>&1";
}

// Runs the commands in one shell, four at a time.
void RunInParallel(const std::vector<std::string>& commands, const test::TempDir& dir) {
  constexpr std::size_t kLanes = 4;
  std::string script;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    script += "(true";
    for (std::size_t i = lane; i < commands.size(); i += kLanes) script += "\n" + commands[i];
    script += "\n) &\n";
  }
  script += "wait\n";
  const fs::path path = dir / "commands.sh";
  test::WriteFileBytes(path, std::vector<std::uint8_t>(script.begin(), script.end()));
  test::RunCommand("sh '" + path.string() + "'");
}

// The samples of a copy made by libtiff (CopyCommand or tiff2rgba).
std::optional<Samples> ReadSamples(const fs::path& copy) {
  if (!fs::exists(copy)) return std::nullopt;
  auto tiff = test::ReadTiffStrips(copy);
  if (!tiff || tiff->width == 0 || tiff->height == 0) return std::nullopt;
  Samples s{*tiff, {}, 0};
  for (std::size_t i = 0; i < tiff->stripOffsets.size(); ++i) {
    const auto strip = tiff->Strip(i);
    s.data.insert(s.data.end(), strip.begin(), strip.end());
  }
  const std::size_t line = tiff->BytesPerLine();
  const std::size_t planes = tiff->planar == 2 ? tiff->samplesPerPixel : 1;
  if (s.data.size() >= planes * tiff->height * line)
    s.rows = tiff->height;
  else if (planes == 1)
    s.rows = static_cast<std::uint32_t>(s.data.size() / line);
  if (s.rows == 0) return std::nullopt;
  return s;
}

// The colours the reader should show, from libtiff's samples; nullopt for
// layouts it does not show.
std::optional<Image> ExpectedFromSamples(const Samples& s) {
  const test::TiffStrips& t = s.tiff;
  Image image{t.width, s.rows, {}};
  image.pixels.reserve(std::size_t{t.width} * s.rows);
  const unsigned photometric = t.photometric;
  if (photometric == 0 || photometric == 1) {
    for (std::uint32_t y = 0; y < s.rows; ++y)
      for (std::uint32_t x = 0; x < t.width; ++x) {
        std::uint8_t v = s.Scaled(x, y, 0);
        if (photometric == 0) v = static_cast<std::uint8_t>(255 - v);
        image.pixels.push_back(RGB(v, v, v));
      }
    return image;
  }
  if (photometric == 3) {
    const std::size_t entries = t.colorMap.size() / 3;
    const bool eightBit =
        std::all_of(t.colorMap.begin(), t.colorMap.end(), [](std::uint32_t v) { return v < 256; });
    auto level = [&](unsigned c, std::uint32_t i) {
      const std::uint32_t v = t.colorMap[c * entries + i];
      return static_cast<std::uint8_t>(eightBit ? v : v * 255 / 65535);
    };
    for (std::uint32_t y = 0; y < s.rows; ++y)
      for (std::uint32_t x = 0; x < t.width; ++x) {
        const std::uint32_t i = s.Sample(x, y, 0);
        image.pixels.push_back(i < entries ? RGB(level(0, i), level(1, i), level(2, i)) : 0);
      }
    return image;
  }
  if (photometric == 2 && t.samplesPerPixel >= 3) {
    for (std::uint32_t y = 0; y < s.rows; ++y)
      for (std::uint32_t x = 0; x < t.width; ++x)
        image.pixels.push_back(RGB(s.Scaled(x, y, 0), s.Scaled(x, y, 1), s.Scaled(x, y, 2)));
    return image;
  }
  if ((photometric == 5 && t.samplesPerPixel >= 4) ||
      (photometric == 8 && t.samplesPerPixel >= 3)) {
    TColorManager cm;
    const unsigned channels = photometric == 5 ? 4 : 3;
    const bool deep = t.bitsPerSample == 16;
    cm.Setup({.source = {.layout = photometric == 5 ? slCMYK : slCIELab,
                         .bits = static_cast<std::uint8_t>(deep ? 16 : 8),
                         .samples = static_cast<std::uint8_t>(channels),
                         .flags = photometric == 8 ? sfLabByteRange : std::uint8_t{0}},
              .target = {.layout = slRGB, .samples = 3}});
    Bytes row, out(std::size_t{t.width} * 3);
    for (std::uint32_t y = 0; y < s.rows; ++y) {
      row.clear();
      for (std::uint32_t x = 0; x < t.width; ++x)
        for (unsigned c = 0; c < channels; ++c) {
          if (deep) {
            const std::uint32_t v = s.Sample(x, y, c);
            row.push_back(static_cast<std::uint8_t>(v));
            row.push_back(static_cast<std::uint8_t>(v >> 8));
          } else {
            row.push_back(s.Scaled(x, y, c));
          }
        }
      cm.ConvertLine({row}, out, t.width);
      for (std::uint32_t x = 0; x < t.width; ++x)
        image.pixels.push_back(RGB(out[3 * x], out[3 * x + 1], out[3 * x + 2]));
    }
    return image;
  }
  return std::nullopt;
}

// The command that makes libtiff's own RGBA rendering of the first image.
std::string RGBACommand(const fs::path& file, const fs::path& rgba) {
  return "tiff2rgba -c none '" + file.string() + "' '" + rgba.string() + "' >/dev/null 2>&1";
}

std::optional<Image> ReadRGBA(const fs::path& rgba) {
  const auto s = ReadSamples(rgba);
  if (!s || s->tiff.samplesPerPixel < 3 || s->tiff.bitsPerSample != 8) return std::nullopt;
  Image image{s->tiff.width, s->rows, {}};
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      image.pixels.push_back(RGB(s->Sample(x, y, 0), s->Sample(x, y, 1), s->Sample(x, y, 2)));
  return image;
}

int ChannelDifference(TColor a, TColor b) {
  return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                   std::abs(GetBValue(a) - GetBValue(b))});
}

// ThunderScan runs may reach past the end of a row: libtiff then leaves the
// rest of the row unwritten, the reader's decoder fills it with the run. A
// row differing only in such a tail (constant from its first difference on)
// is accepted.
bool OnlyRunTailsDiffer(const Image& ours, const Image& reference, int& rowsAccepted) {
  for (std::uint32_t y = 0; y < ours.height; ++y) {
    const TColor* a = ours.pixels.data() + std::size_t{y} * ours.width;
    const TColor* b = reference.pixels.data() + std::size_t{y} * ours.width;
    std::uint32_t first = 0;
    while (first < ours.width && a[first] == b[first]) ++first;
    if (first == ours.width) continue;
    for (std::uint32_t x = first; x < ours.width; ++x)
      if (a[x] != a[ours.width - 1]) return false;
    ++rowsAccepted;
  }
  return true;
}

// Why a file that libtiff decodes is not shown as libtiff shows it; empty
// for files that must match. Each reason is a limit of the reader.
std::string ExceptionFor(const fs::path& path) {
  Bytes file = test::ReadFileBytes(path);
  TMemoryStream stream(file);
  const auto header = TTiffDirectory::ReadHeader(stream, 0);
  if (!header) return "";
  if (header->version == 43) return "BigTIFF (version 43) is not read";
  const TTiffDirectory d(stream, 0, header->bigEndian, header->firstDirectory);
  if (d.Has(tiff_tag::kTileWidth) || d.Has(324)) return "tiled images are refused";
  if (d.Integer(tiff_tag::kBitsPerSample, 1) > 16)
    return "samples of more than 16 bits (integer or floating point) are refused: the colour "
           "manager reads 1 to 16 bits";
  switch (d.Integer(tiff_tag::kCompression, 1)) {
    case 4:
      return "CCITT group 4 has no decoder here";
    case 6:
      return "old-style JPEG (compression 6) is not read";
    case 34676:
      return "SGI LogLuv compression (with the CIE Log2 photometrics) is not read";
    case 50001:
      return "WebP compression is not read";
    default:
      return "";
  }
}

// Files whose pixels may differ from libtiff's in a few places, and why.
struct AllowedDifference {
  std::size_t pixels;
  const char* reason;
};
const std::map<std::string, AllowedDifference> kAllowedDifferences = {
    {"flower-ycbcr44-contig-08.tif",
     {15,
      "libtiff fills the bottom-right partial 4x4 block (3 rows x 5 columns) from other "
      "samples; the reader takes the block's own samples"}},
};

TEST(TIFFCorpus, EveryFileLibtiffDecodesMatches) {
  PINCHPIC_REQUIRE_CORPUS("tiff");
  PINCHPIC_REQUIRE_TOOL("tiffcp");
  PINCHPIC_REQUIRE_TOOL("tiff2rgba");
  test::TempDir dir;
  int compared = 0, refusedLikeLibtiff = 0, exceptionsSeen = 0;
  std::map<std::string, int> byKind;
  // libtiff's copies of every file first, several at a time: YCbCr images
  // are rendered to RGBA by libtiff, the others copied uncompressed.
  std::vector<fs::path> files;
  std::vector<std::string> commands;
  for (const fs::path& path : test::CorpusFiles("tiff", {.extensions = {".tif", ".tiff"}})) {
    files.push_back(path);
    const auto original = test::ReadTiffStrips(path);
    const std::string name = path.filename().string();
    commands.push_back(original && original->photometric == 6
                           ? RGBACommand(path, dir / (name + ".rgba.tif"))
                           : CopyCommand(path, dir / (name + ".copy.tif")));
  }
  RunInParallel(commands, dir);

  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);

    // Every file loads or is refused with one of the program's messages.
    TTIFFGraphic graphic;
    std::string error;
    {
      WarningCollector quiet;
      TFileStream stream(path.string(), TFileMode::fmOpenRead);
      try {
        graphic.LoadFromStream(stream);
      } catch (const Exception& e) {
        error = e.Message();
      }
    }

    // YCbCr images: libtiff's RGBA rendering; the rest: its samples.
    const auto original = test::ReadTiffStrips(path);
    const bool ycbcr = original && original->photometric == 6;
    const auto samples = ycbcr ? std::nullopt : ReadSamples(dir / (name + ".copy.tif"));
    const std::optional<Image> expected = ycbcr     ? ReadRGBA(dir / (name + ".rgba.tif"))
                                          : samples ? ExpectedFromSamples(*samples)
                                                    : std::nullopt;
    if (ycbcr ? !expected : !samples) {
      std::printf("%s: libtiff does not decode it [%s]\n", name.c_str(),
                  error.empty() ? "loads" : error.c_str());
      ++refusedLikeLibtiff;  // libtiff cannot decode it either
      continue;
    }
    const std::string exception = ExceptionFor(path);
    if (!exception.empty()) {
      ++exceptionsSeen;
      std::printf("%s: exception: %s [%s]\n", name.c_str(), exception.c_str(),
                  error.empty() ? "loads" : error.c_str());
      continue;
    }

    if (!error.empty()) {
      ADD_FAILURE() << "refused: " << error;
      continue;
    }
    if (!expected) {
      ADD_FAILURE() << "no reference for photometric " << samples->tiff.photometric;
      continue;
    }
    if (graphic.Width() != static_cast<int>(expected->width) ||
        graphic.Height() < static_cast<int>(expected->height)) {
      ADD_FAILURE() << "size " << graphic.Width() << " x " << graphic.Height();
      continue;
    }
    if (graphic.Height() > static_cast<int>(expected->height))
      std::printf("%s: libtiff stops after %u of %d rows; comparing those\n", name.c_str(),
                  expected->height, graphic.Height());
    EXPECT_FALSE(graphic.Incomplete()) << graphic.IncompleteReason();

    Image ours{expected->width, expected->height, {}};
    ours.pixels.reserve(expected->pixels.size());
    for (int y = 0; y < static_cast<int>(expected->height); ++y)
      for (int x = 0; x < graphic.Width(); ++x) ours.pixels.push_back(graphic.GetPixel(x, y));

    if (graphic.ImageProperties().Compression == ctThunderScan) {
      int rows = 0;
      EXPECT_TRUE(OnlyRunTailsDiffer(ours, *expected, rows));
      std::printf("%s: %d rows end in a run libtiff leaves unwritten\n", name.c_str(), rows);
    } else {
      // libtiff converts YCbCr with its own rounding (and reference black and
      // white); JPEG data is converted by libjpeg for both.
      const bool jpeg = graphic.ImageProperties().Compression == ctJPEG;
      const int tolerance = ycbcr && !jpeg ? 2 : 0;
      std::size_t differing = 0;
      int worst = 0;
      for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
        const int d = ChannelDifference(ours.pixels[i], expected->pixels[i]);
        worst = std::max(worst, d);
        differing += d > tolerance;
      }
      const auto allowed = kAllowedDifferences.find(name);
      if (allowed != kAllowedDifferences.end()) {
        std::printf("%s: %zu pixels differ: %s\n", name.c_str(), differing, allowed->second.reason);
        EXPECT_LE(differing, allowed->second.pixels);
      } else {
        EXPECT_EQ(differing, 0u) << "of " << ours.pixels.size() << " pixels; largest difference "
                                 << worst;
      }
    }
    ++compared;
    ++byKind["photometric " + std::to_string(original ? original->photometric : 0) +
             ", compression " + std::to_string(graphic.ImageProperties().Compression)];
  }
  std::printf("compared %d files with libtiff, %d listed exceptions, %d files libtiff refuses\n",
              compared, exceptionsSeen, refusedLikeLibtiff);
  for (const auto& [kind, files] : byKind) std::printf("  %s: %d\n", kind.c_str(), files);
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace pinchpic

namespace pinchpic {
namespace {

// A table of variants made during the test: pictures made with ImageMagick in
// each photometric interpretation and depth, copied by libtiff with each
// compression, byte order, sample arrangement and predictor (several strips
// each), every one compared with libtiff's own decode of it.
TEST(TIFFVariants, GeneratedVariantsMatchLibtiff) {
  PINCHPIC_REQUIRE_TOOL("convert");
  PINCHPIC_REQUIRE_TOOL("tiffcp");
  PINCHPIC_REQUIRE_TOOL("tiff2rgba");
  test::TempDir dir;
  const std::string d = dir.path().string() + "/";
  ASSERT_EQ(
      test::RunCommand("convert -size 61x37 -seed 7 plasma:fractal -blur 0x1 '" + d + "base.png'"),
      0);
  struct Base {
    const char* name;
    const char* options;
    bool multiSample, wholeBytes;
  } const bases[] = {
      {"rgb8", "-depth 8", true, true},
      {"rgb16", "-depth 16", true, true},
      {"rgba8", "-alpha set -channel A -evaluate set 60% +channel -depth 8", true, true},
      {"gray8", "-colorspace Gray -depth 8", false, true},
      {"gray16", "-colorspace Gray -depth 16", false, true},
      {"pal8", "-colors 200 -type Palette -depth 8", false, true},
      {"pal4", "-colors 14 -type Palette -depth 4", false, false},
      {"bilevel", "-type Bilevel -depth 1", false, false},
      {"cmyk8", "-colorspace CMYK -depth 8", true, true},
      {"cmyk16", "-colorspace CMYK -depth 16", true, true},
      {"lab8", "-colorspace Lab -depth 8", true, true},
  };
  struct Variant {
    std::string file, description, source;  // source: the uncompressed picture it was made from
  };
  std::vector<Variant> variants;
  std::vector<std::string> pictures, copies;
  for (const Base& base : bases) {
    // ImageMagick writes both sample arrangements; libtiff copies them as they are.
    const std::string contiguous = d + base.name + ".tif", separate = d + base.name + "_planar.tif";
    pictures.push_back("convert '" + d + "base.png' " + base.options + " -compress none '" +
                       contiguous + "'");
    if (base.multiSample)
      pictures.push_back("convert '" + d + "base.png' " + base.options +
                         " -interlace plane -compress none '" + separate + "'");
    std::vector<std::string> compressions = {"none", "packbits", "lzw", "zip"};
    if (base.wholeBytes) compressions.insert(compressions.end(), {"lzw:2", "zip:2"});
    if (std::string(base.name) == "rgb8")
      compressions.insert(compressions.end(), {"jpeg", "jpeg:r"});
    if (std::string(base.name) == "bilevel")
      compressions.insert(compressions.end(), {"g3:1d", "g3:1d:fill"});
    // Both byte orders for every base, alternating over the compressions: the
    // full cross product takes too long for a unit test on a loaded machine.
    for (std::size_t c = 0; c < compressions.size(); ++c)
      for (const char* planar : {"contig", "separate"}) {
        const std::string& compression = compressions[c];
        const char* order = (c + (planar[0] == 's')) % 2 ? "-B" : "-L";
        if (std::string(planar) == "separate" &&
            (!base.multiSample || compression.rfind("jpeg", 0) == 0))
          continue;
        for (const char* fill : {"msb2lsb", "lsb2msb"}) {
          if (std::string(fill) == "lsb2msb" && base.wholeBytes) continue;
          const std::string description =
              std::string(base.name) + " " + compression + " " + order + " " + planar + " " + fill;
          std::string file = description;
          std::replace(file.begin(), file.end(), ' ', '_');
          std::replace(file.begin(), file.end(), ':', '-');
          file = d + file + ".tif";
          // JPEG strips hold whole MCU rows.
          const std::string rows = compression.rfind("jpeg", 0) == 0 ? "16" : "7";
          const std::string& source = std::string(planar) == "separate" ? separate : contiguous;
          copies.push_back("tiffcp -r " + rows + " -c " + compression + " " + order + " -f " +
                           fill + " '" + source + "' '" + file + "' >/dev/null 2>&1");
          variants.push_back({file, description, source});
        }
      }
  }
  RunInParallel(pictures, dir);
  RunInParallel(copies, dir);
  // Modified Huffman (compression 2), written by Pillow.
  if (const std::string python = test::PythonWithPil(); !python.empty()) {
    const std::string file = d + "bilevel_mh.tif";
    test::RunCommand(python + " -c \"from PIL import Image; Image.open('" + d +
                     "base.png').convert('1').save('" + file + "', compression='tiff_ccitt')\"");
    if (fs::exists(file)) variants.push_back({file, "bilevel modified Huffman", file});
  }

  // Lossless copies are compared with libtiff's decode of their source (made
  // once per source); JPEG copies with libtiff's decode or rendering of each.
  std::vector<std::string> decodes;
  std::set<std::string> references;
  for (const Variant& v : variants) {
    const auto original = test::ReadTiffStrips(v.file);
    ASSERT_TRUE(original) << v.description;
    const std::string reference = original->compression == 7 ? v.file : v.source;
    if (original->photometric == 6)
      decodes.push_back(RGBACommand(v.file, v.file + ".rgba.tif"));
    else if (references.insert(reference).second)
      decodes.push_back(CopyCommand(reference, reference + ".copy.tif"));
  }
  RunInParallel(decodes, dir);

  int checked = 0;
  std::map<std::string, std::optional<Image>> expectations;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.description);
    const auto original = test::ReadTiffStrips(v.file);
    ASSERT_TRUE(original);
    const bool ycbcr = original->photometric == 6, lossy = original->compression == 7;
    const std::string reference = lossy ? v.file : v.source;
    if (!ycbcr && !expectations.count(reference)) {
      const auto samples = ReadSamples(reference + ".copy.tif");
      ASSERT_TRUE(samples);
      expectations[reference] = ExpectedFromSamples(*samples);
    }
    const std::optional<Image> expected =
        ycbcr ? ReadRGBA(v.file + ".rgba.tif") : expectations[reference];
    ASSERT_TRUE(expected);
    TTIFFGraphic graphic;
    try {
      TFileStream stream(v.file, TFileMode::fmOpenRead);
      graphic.LoadFromStream(stream);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    ASSERT_EQ(graphic.Width(), static_cast<int>(expected->width));
    ASSERT_EQ(graphic.Height(), static_cast<int>(expected->height));
    EXPECT_FALSE(graphic.Incomplete());
    std::size_t differing = 0;
    for (int y = 0; y < graphic.Height(); ++y)
      for (int x = 0; x < graphic.Width(); ++x)
        differing += graphic.GetPixel(x, y) !=
                     expected->pixels[static_cast<std::size_t>(y) * expected->width + x];
    EXPECT_EQ(differing, 0u);
    ++checked;
  }
  std::printf("%d generated variants match libtiff\n", checked);
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace pinchpic
