// Photoshop reader: hand-made files with exact pixels, the corpus against
// Pillow and ImageMagick, files written by ImageMagick, damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/test_support.h"
#include "platform/streams.h"
#include "readers/picture_load.h"
#include "readers/formats/psd.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

void Put16(Bytes& b, unsigned v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// PackBits for the fixtures: runs of three or more equal bytes as repeats,
// the rest as literals.
Bytes PackBits(const Bytes& row) {
  Bytes out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(std::uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t n = 0;
    const std::size_t start = i;
    while (i < row.size() && n < 128) {
      if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i, ++n;
    }
    out.push_back(std::uint8_t(n - 1));
    out.insert(out.end(), row.begin() + start, row.begin() + start + n);
  }
  return out;
}

struct Psd {
  unsigned mode = 3, depth = 8, width = 2, height = 2;
  Bytes colourModeData;
  std::vector<Bytes> channels;  // each: the channel's rows, top first
  bool packBits = false;
  unsigned version = 1;

  Bytes Build() const {
    Bytes b{'8', 'B', 'P', 'S'};
    Put16(b, version);
    b.insert(b.end(), 6, 0);
    Put16(b, unsigned(channels.size()));
    Put32(b, height);
    Put32(b, width);
    Put16(b, depth);
    Put16(b, mode);
    Put32(b, std::uint32_t(colourModeData.size()));
    b.insert(b.end(), colourModeData.begin(), colourModeData.end());
    Put32(b, 4);  // resources: one made-up block the reader skips
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    Put32(b, 0);  // layers and masks
    Put16(b, packBits ? 1 : 0);
    const std::size_t stride = depth == 1 ? (width + 7) / 8 : std::size_t(width) * (depth / 8);
    if (!packBits) {
      for (const Bytes& c : channels) b.insert(b.end(), c.begin(), c.end());
      return b;
    }
    std::vector<Bytes> packed;
    for (const Bytes& c : channels)
      for (std::size_t r = 0; r < height; ++r)
        packed.push_back(PackBits(Bytes(c.begin() + r * stride, c.begin() + (r + 1) * stride)));
    for (const Bytes& p : packed) Put16(b, unsigned(p.size()));
    for (const Bytes& p : packed) b.insert(b.end(), p.begin(), p.end());
    return b;
  }
};

// 16-bit big-endian samples.
Bytes Deep(std::initializer_list<unsigned> values) {
  Bytes b;
  for (unsigned v : values) Put16(b, v);
  return b;
}

Bytes Grey(std::initializer_list<int> levels) {
  Bytes rgb;
  for (int v : levels) rgb.insert(rgb.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
  return rgb;
}

TEST(PsdReader, ColourModesGiveTheirPixels) {
  Bytes palette(768, 0);
  palette[1] = 200, palette[256 + 1] = 100, palette[512 + 1] = 50;  // colour 1
  palette[2] = 7, palette[256 + 2] = 8, palette[512 + 2] = 9;       // colour 2
  struct Case {
    const char* what;
    Psd psd;
    Bytes rgb;
    int bits;  // of the reader's bitmap
  };
  const Case cases[] = {
      {"rgb", {3, 8, 2, 1, {}, {{10, 20}, {30, 40}, {50, 60}}}, {10, 30, 50, 20, 40, 60}, 24},
      {"rgb, alpha and a spot channel",
       {3, 8, 2, 1, {}, {{10, 20}, {30, 40}, {50, 60}, {255, 0}, {9, 9}}},
       {10, 30, 50, 20, 40, 60},
       32},
      // Grey with an alpha channel reads the grey channel only.
      {"grey and alpha", {1, 8, 3, 1, {}, {{0, 128, 255}, {1, 2, 3}}}, Grey({0, 128, 255}), 8},
      {"duotone", {8, 8, 2, 1, Bytes(40, 0xEE), {{5, 250}}}, Grey({5, 250}), 8},
      {"indexed", {2, 8, 3, 1, palette, {{1, 2, 0}}}, {200, 100, 50, 7, 8, 9, 0, 0, 0}, 8},
      // A set bit is black; rows are whole bytes.
      {"bitmap",
       {0, 1, 10, 1, {}, {{0b10100000, 0b01000000}}},
       Grey({0, 255, 0, 255, 255, 255, 255, 255, 255, 0}),
       1},
      // CMYK is stored inverted (255 = no ink); a fifth channel is ignored.
      {"cmyk",
       {4,
        8,
        3,
        1,
        {},
        {{255, 0, 255}, {255, 255, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}}},
       {255, 255, 255, 0, 255, 255, 255, 255, 0},
       24},
      {"lab", {9, 8, 2, 1, {}, {{255, 0}, {128, 128}, {128, 128}}}, {255, 255, 255, 0, 0, 0}, 24},
      // 16 bits: the high byte of each big-endian sample (times 255/65535).
      {"rgb 16",
       {3, 16, 1, 1, {}, {Deep({0xFFFF}), Deep({0x8000}), Deep({0x0101})}},
       {255, 127, 1},
       24},
      {"grey 16", {1, 16, 2, 1, {}, {Deep({0x1234, 0xFEFF})}}, Grey({0x12, 0xFE}), 8},
      {"grey 16 and alpha", {1, 16, 1, 1, {}, {Deep({0x4000}), Deep({0xFFFF})}}, Grey({0x3F}), 8},
      {"cmyk 16",
       {4,
        16,
        2,
        1,
        {},
        {Deep({0xFFFF, 0}), Deep({0xFFFF, 0xFFFF}), Deep({0xFFFF, 0xFFFF}),
         Deep({0xFFFF, 0xFFFF})}},
       {255, 255, 255, 0, 255, 255},
       24},
  };
  for (const Case& c : cases) {
    for (bool packBits : {false, true}) {
      Psd psd = c.psd;
      psd.packBits = packBits;
      const test::LoadOutcome r = test::LoadPicture(psd.Build(), "psd");
      SCOPED_TRACE(std::string(c.what) + (packBits ? ", PackBits" : ", raw"));
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.className, "TPSDGraphic");
      EXPECT_EQ(r.image.width, int(c.psd.width));
      EXPECT_EQ(r.image.rgb, c.rgb);
      EXPECT_EQ(r.pixelFormatBits, c.bits);
      EXPECT_EQ(r.incomplete, "");
    }
  }
}

TEST(PsdReader, HeaderFillsTheRecord) {
  Psd psd{3, 16, 5, 3, {}, {Bytes(30), Bytes(30), Bytes(30), Bytes(30)}};
  psd.packBits = true;
  TMemoryStream stream(psd.Build());
  TPSDGraphic g;
  ASSERT_TRUE(g.ReadHeader(stream, 0));
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.Width, 5);
  EXPECT_EQ(p.Height, 3);
  EXPECT_EQ(p.BitsPerSample, 16);
  EXPECT_EQ(p.Channels, 4);
  EXPECT_EQ(p.SamplesPerPixel, 4);
  EXPECT_EQ(p.BitsPerPixel, 64);
  EXPECT_EQ(p.Layout, slRGBA);
  EXPECT_EQ(p.Compression, ctPackBits);
  EXPECT_TRUE(p.Options & ioBigEndian);

  stream.SetPosition(0);
  EXPECT_TRUE(TPSDGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);
  Bytes lower = psd.Build();
  lower[1] = 'b', lower[2] = 'p',
  lower[3] = 's';  // the signature test ignores case, the header not
  TMemoryStream lowerStream(lower);
  EXPECT_TRUE(TPSDGraphic::RecognizesStream(lowerStream));
  EXPECT_FALSE(g.ReadHeader(lowerStream, 0));
}

TEST(PsdReader, BadFilesGiveTheirMessages) {
  const std::string invalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
  const std::string colour = "Invalid color format in PSD or PDD file.";
  const std::string read = "Stream read error in PSD or PDD file.";
  const Psd rgb{3, 8, 2, 2, {}, {Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)}};
  auto with = [&](auto change) {
    Psd p = rgb;
    change(p);
    return p.Build();
  };
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = rgb.Build();
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  const Bytes good = rgb.Build();
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"no signature", patched(0, {'8', 'B', 'P', 'X'}), invalid},
      {"large-document version", with([](Psd& p) { p.version = 2; }), invalid},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 25), invalid},
      {"32-bit samples", with([](Psd& p) { p.depth = 32; }), colour},
      {"4-bit samples", with([](Psd& p) { p.depth = 4; }), colour},
      {"1-bit rgb", with([](Psd& p) { p.depth = 1; }), colour},
      {"rgb of two channels", with([](Psd& p) { p.channels.pop_back(); }), colour},
      {"cmyk of three channels", with([](Psd& p) { p.mode = 4; }), colour},
      {"unknown mode", with([](Psd& p) { p.mode = 5; }), colour},
      {"no channels", with([](Psd& p) { p.mode = 1, p.channels.clear(); }), colour},
      {"zip-compressed merged image", patched(42, {0, 2}),
       "Cannot load image. The compression "
       "scheme is not supported for PSD or PDD files."},
      {"zero width", patched(18, {0, 0, 0, 0}), invalid},
      {"beyond the pixel limit", patched(14, {0, 1, 0, 0, 0, 1, 0, 0}),
       "Image of 65536 x 65536 pixels exceeds the size limit"},
      {"width past 2^31", patched(18, {0x80, 0, 0, 0}), invalid},
      {"section longer than the file", patched(26, {0x7F, 0, 0, 0}), read},
      {"layer section longer than the file", patched(38, {0, 0, 1, 0}), read},
      {"raw data cut short", Bytes(good.begin(), good.end() - 1), read},
      {"packed counts missing",
       [&] {
         Psd p = rgb;
         p.packBits = true;
         const Bytes b = p.Build();
         return Bytes(b.begin(), b.begin() + 50);
       }(),
       read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::LoadOutcome r = test::LoadPicture(c.file, "psd");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.message);
  }
}

TEST(PsdReader, PackedDataCutShortGivesAnIncompletePicture) {
  Psd psd{1, 8, 200, 4, {}, {}};
  Bytes grey;
  for (int i = 0; i < 800; ++i) grey.push_back(std::uint8_t(i * 7));  // incompressible
  psd.channels = {grey};
  psd.packBits = true;
  Bytes file = psd.Build();
  file.resize(file.size() - 300);  // the last two rows' data
  const test::LoadOutcome r = test::LoadPicture(file, "psd");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.incomplete, "the file ends early");
  EXPECT_EQ(r.image.rgb[3 * 199], grey[199]);  // the first row is there
  EXPECT_EQ(r.image.rgb[3 * 799], 0);          // the last is not
}

// Files Pillow decodes are compared with it exactly, except two that go to
// ImageMagick below: Lab is converted by the system's own formula, which Pillow
// (copying L, a, b as R, G, B) does not use, and Pillow shows the bitmap mode's
// set bits as white where Photoshop and ImageMagick show black.
const std::set<std::string> kNotForPillow = {"4x4_8bit_lab.psd", "4x4_1bit_bitmap.psd"};

TEST(PsdReader, CorpusMatchesPillow) {
  PINCHPIC_REQUIRE_CORPUS("psd");
  PINCHPIC_REQUIRE_PIL();
  std::vector<fs::path> files;
  for (const fs::path& file : test::CorpusFiles("psd", {.extensions = {".psd"}}))
    if (!kNotForPillow.count(file.filename())) files.push_back(file);
  const auto refs = test::PillowRgb(files);
  int compared = 0;
  for (const fs::path& file : files) {
    const auto ref = refs.find(file.string());
    if (ref == refs.end()) continue;
    SCOPED_TRACE(file.filename().string());
    const test::LoadOutcome r = test::LoadPictureFile(file);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(test::SameRgb(r.image, ref->second));
    EXPECT_EQ(r.incomplete, "");
    ++compared;
  }
  std::printf("compared %d corpus files with Pillow\n", compared);
  EXPECT_EQ(compared, 9);
}

// The files Pillow cannot read, against ImageMagick's first frame (the merged
// image). 16-bit samples: the reader keeps v x 255 / 65535 truncated where
// ImageMagick rounds, so one step of difference is allowed there.
TEST(PsdReader, CorpusMatchesImageMagick) {
  PINCHPIC_REQUIRE_CORPUS("psd");
  PINCHPIC_REQUIRE_TOOL("convert");
  struct Expectation {
    const char* file;
    int tolerance;  // -1: the load must fail with "Invalid color format"
  };
  const Expectation expectations[] = {
      {"16bit5x5.psd", 1},
      {"4x4_16bit_cmyk.psd", 1},
      {"4x4_16bit_grayscale.psd", 1},
      {"4x4_16bit_multichannel.psd", 1},
      {"4x4_16bit_rgb.psd", 1},
      {"4x4_1bit_bitmap.psd", 0},
      {"4x4_8bit_cmyk.psd", 0},
      {"4x4_8bit_duotone.psd", 0},
      {"4x4_8bit_grayscale.psd", 0},
      {"gray0.psd", 0},  // grey with an alpha channel
      // Floating-point samples have no place in a bitmap of this system.
      {"32bit5x5.psd", -1},
      {"4x4_32bit_grayscale.psd", -1},
      {"4x4_32bit_rgb.psd", -1},
  };
  for (const Expectation& e : expectations) {
    const fs::path file = test::CorpusDir() / "psd" / e.file;
    SCOPED_TRACE(e.file);
    const test::LoadOutcome r = test::LoadPictureFile(file);
    if (e.tolerance < 0) {
      EXPECT_EQ(r.error, "Invalid color format in PSD or PDD file.");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error;
    const auto ref = test::MagickRgb(file.string() + "[0]");
    ASSERT_TRUE(ref);
    EXPECT_TRUE(test::SameRgb(r.image, *ref, {.difference = e.tolerance}));
  }
}

// Files written by ImageMagick in each colour space, depth and compression
// it offers, read back by it as the reference; the same bytes as a .pdd file
// load the same.
TEST(PsdReader, ImageMagickVariantsMatchItsDecode) {
  PINCHPIC_REQUIRE_TOOL("convert");
  test::TempDir dir;
  int loaded = 0;
  for (const char* space : {"", "-colorspace CMYK", "-colorspace Gray"}) {
    for (int depth : {8, 16}) {
      for (const char* compression : {"RLE", "None"}) {
        const fs::path file = dir / "variant.psd";
        const std::string command = std::string("convert rose: ") + space + " -depth " +
                                    std::to_string(depth) + " -compress " + compression +
                                    " psd:" + test::Quoted(file.string());
        SCOPED_TRACE(command);
        ASSERT_EQ(test::RunCommand(command), 0);
        const test::LoadOutcome r = test::LoadPictureFile(file);
        ASSERT_TRUE(r.ok()) << r.error;
        const auto ref = test::MagickRgb(file.string() + "[0]");
        ASSERT_TRUE(ref);
        ASSERT_EQ(r.image.width, 70);
        ASSERT_EQ(r.image.height, 46);
        EXPECT_TRUE(test::SameRgb(r.image, *ref, {.difference = depth == 16 ? 1 : 0}));
        const test::LoadOutcome pdd = test::LoadPicture(test::ReadFileBytes(file), "pdd");
        EXPECT_EQ(pdd.className, "TPSDGraphic");
        EXPECT_TRUE(test::SameRgb(pdd.image, r.image));
        ++loaded;
      }
    }
  }
  EXPECT_EQ(loaded, 12);
}

// Every file of the corpus: a picture, a picture marked incomplete or a clean
// error for every prefix (every byte of small files, about 150 lengths of
// large ones).
TEST(PsdReader, TruncatedCorpusFilesFailCleanly) {
  PINCHPIC_REQUIRE_CORPUS("psd");
  test::SweepCounts total;
  for (const fs::path& file : test::CorpusFiles("psd", {.extensions = {".psd"}}))
    total += test::RegistrySweep(test::ReadFileBytes(file), "psd", {4096, 150});
  std::printf("prefixes: %d pictures, %d incomplete, %d empty, %d errors\n", total.pictures,
              total.incomplete, total.empty, total.refused);
  EXPECT_GT(total.incomplete, 0);
  EXPECT_GT(total.refused, 0);
}

}  // namespace
}  // namespace pinchpic
