#include "readers/formats/sgi.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/test_support.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "readers/picture_load.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quoted;

void PutU16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
  PutU16(out, at, v >> 16);
  PutU16(out, at + 2, v & 0xFFFF);
}

// A picture to write: sample(x, y, c) for column x, row y counted from the
// top, channel c; 8-bit images take values below 256.
struct SGIPicture {
  int width;
  int height;
  int channels;
  int sampleBytes;
  bool rle;
  std::function<std::uint32_t(int x, int y, int c)> sample;
};

// Run-length units of one row: runs of three or more equal units repeat,
// the rest is copied; 127 units at most per packet; a zero count ends the row.
Bytes PackRow(const std::vector<std::uint32_t>& units, int sampleBytes) {
  Bytes out;
  auto put = [&](std::uint32_t v) {
    if (sampleBytes == 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  std::size_t i = 0;
  const std::size_t n = units.size();
  auto runAt = [&](std::size_t j) {
    std::size_t k = j;
    while (k < n && k - j < 127 && units[k] == units[j]) ++k;
    return k - j;
  };
  while (i < n) {
    const std::size_t run = runAt(i);
    if (run >= 3) {
      put(static_cast<std::uint32_t>(run));
      put(units[i]);
      i += run;
      continue;
    }
    std::size_t j = i;
    while (j < n && j - i < 127 && runAt(j) < 3) ++j;
    put(0x80 | static_cast<std::uint32_t>(j - i));
    for (std::size_t k = i; k < j; ++k) put(units[k]);
    i = j;
  }
  put(0);
  return out;
}

Bytes WriteSGI(const SGIPicture& p) {
  Bytes file(512, 0);
  PutU16(file, 0, 474);
  file[2] = p.rle ? 1 : 0;
  file[3] = static_cast<std::uint8_t>(p.sampleBytes);
  PutU16(file, 4, p.channels == 1 ? 2 : 3);
  PutU16(file, 6, static_cast<std::uint32_t>(p.width));
  PutU16(file, 8, static_cast<std::uint32_t>(p.height));
  PutU16(file, 10, static_cast<std::uint32_t>(p.channels));
  PutU32(file, 16, p.sampleBytes == 1 ? 255 : 65535);
  std::vector<Bytes> rows;  // channel after channel, bottom row first
  for (int c = 0; c < p.channels; ++c)
    for (int r = 0; r < p.height; ++r) {
      std::vector<std::uint32_t> units;
      for (int x = 0; x < p.width; ++x) units.push_back(p.sample(x, p.height - 1 - r, c));
      if (p.rle) {
        rows.push_back(PackRow(units, p.sampleBytes));
      } else {
        Bytes row;
        for (std::uint32_t v : units) {
          if (p.sampleBytes == 2) row.push_back(static_cast<std::uint8_t>(v >> 8));
          row.push_back(static_cast<std::uint8_t>(v));
        }
        rows.push_back(row);
      }
    }
  if (p.rle) {
    const std::size_t tables = file.size();
    file.resize(tables + rows.size() * 8, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PutU32(file, tables + 4 * i, static_cast<std::uint32_t>(file.size()));
      PutU32(file, tables + 4 * (rows.size() + i), static_cast<std::uint32_t>(rows[i].size()));
      file.insert(file.end(), rows[i].begin(), rows[i].end());
    }
  } else {
    for (const Bytes& row : rows) file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// Samples with runs (the left third of each row is flat) and noise.
std::uint32_t Sample(int x, int y, int c, int sampleBytes) {
  const std::uint32_t mask = sampleBytes == 1 ? 0xFF : 0xFFFF;
  if (x % 40 < 13) return (static_cast<std::uint32_t>(y) * 40503u + c * 9001u) & mask;
  return ((static_cast<std::uint32_t>(x) * 53 + y * 97 + c * 31) * 2654435761u >> 9) & mask;
}

std::uint8_t To8(std::uint32_t v, int sampleBytes) {
  return static_cast<std::uint8_t>(sampleBytes == 1 ? v : v * 255 / 65535);
}

TEST(SGIReader, GeneratedVariantsLoadExactly) {
  const struct { int width, height; } sizes[] = {{7, 5}, {300, 3}};
  int loaded = 0;
  for (const auto size : sizes)
    for (int channels = 1; channels <= 4; ++channels)
      for (int sampleBytes = 1; sampleBytes <= 2; ++sampleBytes)
        for (const bool rle : {false, true}) {
          const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                   " channels " + std::to_string(channels) + " bytes " +
                                   std::to_string(sampleBytes) + (rle ? " rle" : " verbatim");
          SCOPED_TRACE(name);
          SGIPicture picture{
              size.width, size.height,
              channels,   sampleBytes,
              rle,        [&](int x, int y, int c) { return Sample(x, y, c, sampleBytes); }};
          const char* extension = channels == 1 ? "bw" : channels == 4 ? "rgba" : "rgb";
          const auto result = test::LoadPicture(WriteSGI(picture), extension);
          ASSERT_TRUE(result.graphic) << result.error;
          TBitmap& bitmap = result.Bitmap();
          EXPECT_FALSE(bitmap.Incomplete());
          ASSERT_EQ(bitmap.Width(), size.width);
          ASSERT_EQ(bitmap.Height(), size.height);
          // Grey, also grey with alpha, is 8-bit indexed; colour is 24 or 32 bits.
          EXPECT_EQ(bitmap.PixelFormat(), channels <= 2   ? pf8bit
                                          : channels == 3 ? pf24bit
                                                          : pf32bit);
          const Bytes rgb = test::RgbOf(bitmap).rgb;
          int wrong = 0;
          for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
              const std::size_t at = (static_cast<std::size_t>(y) * size.width + x) * 3;
              for (int c = 0; c < 3; ++c) {
                const int channel = channels <= 2 ? 0 : c;
                wrong += rgb[at + c] != To8(picture.sample(x, y, channel), sampleBytes);
              }
              if (channels == 4)
                wrong += bitmap.ScanLine(y)[4 * x + 3] != To8(picture.sample(x, y, 3), sampleBytes);
            }
          EXPECT_EQ(wrong, 0);
          ++loaded;
        }
  EXPECT_EQ(loaded, 32);
}

// Files written by ImageMagick and netpbm from one source picture load as
// the source's samples reduced the colour manager's way.
TEST(SGIReader, FilesOfOtherWritersLoadAsTheirSource) {
  PINCHPIC_REQUIRE_TOOL("convert");
  PINCHPIC_REQUIRE_TOOL("pnmtosgi");
  test::TempDir dir;
  const std::string gray = (dir / "gray.png").string(), rgb = (dir / "rgb.png").string(),
                    rgba = (dir / "rgba.png").string();
  ASSERT_EQ(test::RunCommand("convert -size 37x23 -depth 16 gradient:'#102030'-'#f0e0d0' "
                             "-colorspace Gray " +
                             Quoted(gray)),
            0);
  ASSERT_EQ(test::RunCommand("convert -size 37x23 -seed 7 plasma: -depth 16 " + Quoted(rgb)), 0);
  ASSERT_EQ(test::RunCommand("convert " + Quoted(rgb) +
                             " -alpha set -channel A -fx 'i/w' +channel " + Quoted(rgba)),
            0);
  struct Case {
    const char* name;
    std::string source;
    std::string writer;  // %s: the output file
    int depth;           // of the samples in the file
  };
  const std::string pnm = (dir / "source.pnm").string();
  const Case cases[] = {
      {"im gray 8 rle", gray, "convert " + Quoted(gray) + " -depth 8 -compress RLE sgi:%s", 8},
      {"im gray 8 none", gray, "convert " + Quoted(gray) + " -depth 8 -compress None sgi:%s", 8},
      {"im gray 16", gray, "convert " + Quoted(gray) + " -depth 16 sgi:%s", 16},
      {"im rgb 8 rle", rgb, "convert " + Quoted(rgb) + " -depth 8 -compress RLE sgi:%s", 8},
      {"im rgb 16", rgb, "convert " + Quoted(rgb) + " -depth 16 -compress None sgi:%s", 16},
      {"im rgba 8 rle", rgba, "convert " + Quoted(rgba) + " -depth 8 -compress RLE sgi:%s", 8},
      {"im rgba 16", rgba, "convert " + Quoted(rgba) + " -depth 16 sgi:%s", 16},
      {"netpbm gray 16 rle", gray,
       "convert " + Quoted(gray) + " -depth 16 pgm:" + Quoted(pnm) + " && pnmtosgi -rle " +
           Quoted(pnm) + " > %s",
       16},
      {"netpbm rgb 16 rle", rgb,
       "convert " + Quoted(rgb) + " -depth 16 ppm:" + Quoted(pnm) + " && pnmtosgi -rle " +
           Quoted(pnm) + " > %s",
       16},
      {"netpbm rgb 8 verbatim", rgb,
       "convert " + Quoted(rgb) + " -depth 8 ppm:" + Quoted(pnm) + " && pnmtosgi -verbatim " +
           Quoted(pnm) + " > %s",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir / "out.sgi").string();
    std::string command = c.writer;
    command.replace(command.find("%s"), 2, Quoted(out));
    ASSERT_EQ(test::RunCommand(command + " 2>/dev/null"), 0) << command;
    // The source's samples at the file's depth, as 16-bit values.
    const auto source =
        test::MagickRgb(c.source, "-depth " + std::to_string(c.depth), test::MagickSamples::Scaled);
    ASSERT_TRUE(source);
    const auto result = test::LoadPictureFile(out);
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_TRUE(test::SameRgb(result.image, *source));
  }
}

// The corpus against ImageMagick's 16-bit decoding reduced the colour
// manager's way (which keeps 8-bit samples as they are), and the 8-bit files
// also against Pillow.
TEST(SGIReader, CorpusMatchesImageMagickAndPillow) {
  PINCHPIC_REQUIRE_CORPUS("sgi");
  PINCHPIC_REQUIRE_TOOL("convert");
  PINCHPIC_REQUIRE_PIL();
  const std::vector<fs::path> files = test::CorpusFiles("sgi");
  const auto pillow = test::PillowRgb(files);
  int compared = 0, comparedWithPillow = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto result = test::LoadPictureFile(file);
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_FALSE(result.graphic->Incomplete());

    const auto magick = test::MagickRgb("sgi:" + file.string(), "", test::MagickSamples::Scaled);
    ASSERT_TRUE(magick);
    EXPECT_TRUE(test::SameRgb(result.image, *magick));
    ++compared;

    if (test::ReadFileBytes(file).at(3) == 1) {  // Pillow cuts 16-bit samples to the high byte
      if (const auto found = pillow.find(file.string()); found != pillow.end()) {
        EXPECT_TRUE(test::SameRgb(result.image, found->second));
        ++comparedWithPillow;
      }
    }
  }
  EXPECT_EQ(compared, 13);
  // Pillow refuses rgb8.sgi and rgb8rle.sgi (one channel in a three-dimensional header).
  EXPECT_EQ(comparedWithPillow, 10);
}

std::string LoadError(const Bytes& file) {
  const auto result = test::LoadPicture(file, "sgi");
  return result.graphic ? "no error" : result.error;
}

TEST(SGIReader, BadHeadersRaiseTheirMessages) {
  const Bytes good = WriteSGI({3, 2, 3, 1, false, [](int x, int, int) { return x; }});
  auto with = [&](std::size_t at, std::uint32_t value, int size = 2) {
    Bytes f = good;
    if (size == 1) f[at] = static_cast<std::uint8_t>(value);
    if (size == 2) PutU16(f, at, value);
    return f;
  };
  const std::string invalid =
      "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";
  const std::string depth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
  const std::string samples =
      "Sample count per pixel does not correspond to the given color scheme.";
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"wrong magic", with(0, 475), invalid},
      {"header cut short", Bytes(good.begin(), good.begin() + 511), "Stream read error"},
      {"zero width", with(6, 0), invalid},
      {"zero height", with(8, 0), invalid},
      {"no bytes per sample", with(3, 0, 1), depth},
      {"3 bytes per sample", with(3, 3, 1), depth},
      {"33 bytes per sample", with(3, 33, 1), depth},
      {"no channels", with(10, 0), samples},
      {"5 channels", with(10, 5), samples},
      {"259 channels", with(10, 259), samples},
      {"verbatim rows missing", Bytes(good.begin(), good.end() - 1),
       "Stream read error in sgi, bw or rgb(a) file."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(c.file), c.message) << c.what;
  }
  Bytes huge = with(6, 65535);
  PutU16(huge, 8, 65535);
  EXPECT_EQ(LoadError(huge), "Image of 65535 x 65535 pixels exceeds the size limit");
  // A verbatim header that asks for more than the file holds is refused
  // before the bitmap is made, even within the pixel limit.
  Bytes large = with(6, 16384);
  PutU16(large, 8, 16384);
  EXPECT_EQ(LoadError(large), "Stream read error in sgi, bw or rgb(a) file.");
}

// A one-channel 8-bit run-length file of the given width whose rows (bottom
// first) are packed by hand; a row's table entries can be overridden.
struct HandRow {
  Bytes packed;
  std::uint32_t start = 0;   // 0: where the bytes are
  std::uint32_t length = 0;  // 0: the packed size
};
Bytes HandPackedSGI(int width, const std::vector<HandRow>& rows) {
  Bytes file =
      WriteSGI({width, static_cast<int>(rows.size()), 1, 1, true, [](int, int, int) { return 0; }});
  file.resize(512 + rows.size() * 8);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PutU32(file, 512 + 4 * i, rows[i].start ? rows[i].start : std::uint32_t(file.size()));
    PutU32(file, 512 + 4 * (rows.size() + i),
           rows[i].length ? rows[i].length : std::uint32_t(rows[i].packed.size()));
    file.insert(file.end(), rows[i].packed.begin(), rows[i].packed.end());
  }
  return file;
}

// Run-length rows whose packets overrun the row or whose tables point
// outside the file: decoding stays inside its buffers, what the rows hold
// is kept, and data the file does not have marks the picture incomplete.
TEST(SGIReader, HostileRunLengthRowsStayInsideTheirBuffers) {
  const struct {
    const char* what;
    std::vector<HandRow> rows;  // bottom first
    Bytes top;                  // the top row's three grey levels
    Bytes bottom;
    bool incomplete;
  } cases[] = {
      {"a copy of 127 where 3 fit",
       {{{0x80 | 127, 1, 2, 3, 4, 5}}, {{9, 9, 0}}},
       {9, 9, 9},
       {1, 2, 3},
       false},
      {"a length far beyond the file",
       {{{0x83, 1, 2, 3, 0}, 0, 0xFFFFFFFF}, {{3, 8, 0}}},
       {8, 8, 8},
       {1, 2, 3},
       false},
      {"a row that starts beyond the file",
       {{{2, 4, 0}, 0x7FFFFFF0}, {{3, 8, 0}}},
       {8, 8, 8},
       {255, 255, 255},  // nothing of the row: it stays white
       true},
      {"a row ended early by a zero count",
       {{{1, 7, 0}}, {{0x81, 6, 0}}},
       {6, 0, 0},
       {7, 0, 0},
       false},
      {"a repeat whose value is missing", {{{3, 5, 0}}, {{3}}}, {0, 0, 0}, {5, 5, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = test::LoadPicture(HandPackedSGI(3, c.rows), "bw");
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_EQ(result.graphic->Incomplete(), c.incomplete);
    TBitmap& bitmap = result.Bitmap();
    EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 3), c.top);
    EXPECT_EQ(Bytes(bitmap.ScanLine(1), bitmap.ScanLine(1) + 3), c.bottom);
  }
  // Tables cut short: the rows they do not reach are missing and stay white.
  Bytes cut = WriteSGI({3, 4, 1, 1, true, [](int, int, int) { return 5; }});
  cut.resize(512 + 16 + 2);  // all four starts, half of the first length
  const auto result = test::LoadPicture(cut, "sgi");
  ASSERT_TRUE(result.graphic) << result.error;
  EXPECT_TRUE(result.graphic->Incomplete());
  EXPECT_EQ(result.image.rgb, Bytes(36, 255));
}

// 16-bit single-channel rows are reduced to one byte per pixel, not copied
// two bytes per pixel into the bitmap's one-byte row.
TEST(SGIReader, SixteenBitGreyGoesThroughTheColourManager) {
  const std::uint32_t values[] = {0, 256, 257, 0x8000, 0xFFFE, 0xFFFF};
  for (const bool rle : {false, true}) {
    const auto result = test::LoadPicture(
        WriteSGI({6, 1, 1, 2, rle, [&](int x, int, int) { return values[x]; }}), "bw");
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_EQ(result.Bitmap().PixelFormat(), pf8bit);
    const std::uint8_t* row = result.Bitmap().ScanLine(0);
    EXPECT_EQ(Bytes(row, row + 6), (Bytes{0, 0, 1, 127, 254, 255})) << rle;
  }
}

TEST(SGIReader, SignatureTest) {
  const Bytes good = WriteSGI({2, 2, 3, 1, true, [](int, int, int) { return 1; }});
  auto recognizes = [](Bytes f) {
    TMemoryStream stream(std::move(f));
    return TSGIGraphic::RecognizesStream(stream);
  };
  EXPECT_TRUE(recognizes(good));
  Bytes f = good;
  f[3] = 3;  // bytes per sample
  EXPECT_FALSE(recognizes(f));
  f = good;
  PutU16(f, 4, 4);  // dimension
  EXPECT_FALSE(recognizes(f));
  f = good;
  f[1] = 0xDB;  // magic 475
  EXPECT_FALSE(recognizes(f));
  EXPECT_FALSE(recognizes(Bytes(good.begin(), good.begin() + 512)));  // nothing after the header
}

TEST(SGIReader, EveryTruncationEndsCleanly) {
  // Small generated files at every byte.
  for (const bool rle : {false, true}) {
    const Bytes file =
        WriteSGI({9, 4, 4, 2, rle, [](int x, int y, int c) { return Sample(x, y, c, 2); }});
    const auto counts = test::RegistrySweep(file, "rgba", test::kEveryLength);
    EXPECT_EQ(counts.pictures, 0);
    // Run-length files give incomplete pictures once the tables are read.
    if (rle) {
      EXPECT_GT(counts.incomplete, 100);
    }
  }
  // Corpus files: verbatim ones cut short are refused, run-length ones load
  // incomplete once their tables are read; no cut passes for a whole picture.
  PINCHPIC_REQUIRE_CORPUS("sgi");
  int files = 0;
  for (const fs::path& path : test::CorpusFiles("sgi")) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = test::ReadFileBytes(path);
    const auto counts = test::RegistrySweep(file, "sgi");
    EXPECT_EQ(counts.pictures, 0);
    if (file[2] == 1)
      EXPECT_GT(counts.incomplete, counts.cuts / 2);
    else
      EXPECT_EQ(counts.refused, counts.cuts);
    ++files;
  }
  EXPECT_EQ(files, 13);
}

}  // namespace
}  // namespace pinchpic
