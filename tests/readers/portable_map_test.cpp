/*
 * Tests the portable-map reader TPPMGraphic against hand-made files, its header step, its
 * signature test and its error messages, then against Pillow and ImageMagick renderings of a
 * corpus and of netpbm-made variants, and over truncated files. Hand-made files are built by Pnm
 * from header text and raw sample bytes, and their expected pixels by Pixels. kFixtures feeds both
 * the pixel test and the truncation test. Most tests load through test::LoadInto into a fresh
 * reader, then compare test::RgbOf of that reader with a reference through test::SameRgb. The
 * corpus and tool tests begin with the PINCHPIC_REQUIRE_* checks.
 */
#include "readers/formats/portable_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "readers/picture_load.h"
#include "formats/format_table.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RgbImage;

// A file from its header text and sample bytes.
Bytes Pnm(const std::string& text, const Bytes& samples = {}) {
  // The samples follow the text with no separator, so the text must end as the format needs. For
  // example, Pnm("P5\n3 1\n255\n", {0, 128, 255}) gives 11 header bytes followed by 3 samples.
  Bytes f(text.begin(), text.end());
  f.insert(f.end(), samples.begin(), samples.end());
  return f;
}

// The colours are taken row by row, top row first. Nothing checks that there are width * height of
// them.
RgbImage Pixels(int width, int height, const std::vector<TColor>& colours) {
  RgbImage image{width, height, {}};
  for (TColor c : colours)
    image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  return image;
}

TColor Grey(int v) {
  return RGB(v, v, v);
}

// Short names, so that each fixture's expected pixels read like its rows.
constexpr TColor B = clBlack, W = clWhite;

// format is the PixelFormat the reader must choose for the file.
struct FixtureCase {
  const char* name;
  Bytes file;
  TPixelFormat format;
  RgbImage expected;
};

// Worked values: 1 of 15 gives 17 and 5 of 15 gives 85. For p2Max65535, 300 keeps its high byte 1
// and 32768 gives 128. For p5Max1023, 0x03FF (1023) gives 255, and 0x0200 (512) gives 128 rather
// than its high byte 2. In p4TenWide, 0xC0 and 0x40 give B B W W W W W W, then W B, and the 6
// leftover bits are padding. The second row is 0x00 then 0xFF.
const FixtureCase kFixtures[] = {
    // Bitmaps: 1 is black.
    {"p1Spaced", Pnm("P1\n3 2\n1 0 1\n0 1 0\n"), pf1bit, Pixels(3, 2, {B, W, B, W, B, W})},
    // Plain bitmaps need no white space between pixels (netpbm writes none).
    {"p1Packed", Pnm("P1\n3 2\n101010"), pf1bit, Pixels(3, 2, {B, W, B, W, B, W})},
    {"p1Comments", Pnm("P1 # bitmap\n3 # wide\n2\n10#\n1\n0 1# last\n0"), pf1bit,
     Pixels(3, 2, {B, W, B, W, B, W})},
    // Samples are scaled from 0..maximum to 0..255: 7 of 15 is 119.
    {"p2Max15OneLineHeader", Pnm("P2 3 1 15 0 7 15"), pf8bit,
     Pixels(3, 1, {Grey(0), Grey(119), Grey(255)})},
    // 16-bit maximum: the high byte; above the maximum: white.
    {"p2Max65535", Pnm("P2\n3 1\n65535\n300 65535 32768\n"), pf8bit,
     Pixels(3, 1, {Grey(1), Grey(255), Grey(128)})},
    {"p2AboveMaximum", Pnm("P2 2 1 100 100 101 "), pf8bit, Pixels(2, 1, {Grey(255), Grey(255)})},
    {"p3CommentBetweenNumbers", Pnm("P3\n1 1\n# comment\n255\n10 # red\n20 30\n"), pf24bit,
     Pixels(1, 1, {RGB(10, 20, 30)})},
    // 10 pixels wide: 2 bytes per row.
    {"p4TenWide", Pnm("P4\n10 2\n", {0xC0, 0x40, 0x00, 0xFF}), pf1bit,
     Pixels(10, 2, {B, B, W, W, W, W, W, W, W, B, W, W, W, W, W, W, W, W, B, B})},
    {"p5", Pnm("P5\n3 1\n255\n", {0, 128, 255}), pf8bit,
     Pixels(3, 1, {Grey(0), Grey(128), Grey(255)})},
    {"p5Max1", Pnm("P5 2 1 1\n", {0, 1}), pf8bit, Pixels(2, 1, {Grey(0), Grey(255)})},
    {"p5Max15", Pnm("P5 3 1 15\n", {0, 1, 15}), pf8bit,
     Pixels(3, 1, {Grey(0), Grey(17), Grey(255)})},
    {"p5Max65535", Pnm("P5 2 1 65535\n", {0x12, 0x34, 0xFF, 0x00}), pf8bit,
     Pixels(2, 1, {Grey(0x12), Grey(0xFF)})},
    // A 10-bit maximum: scaled like the others, not cut to its high byte.
    {"p5Max1023", Pnm("P5 2 1 1023\n", {0x03, 0xFF, 0x02, 0x00}), pf8bit,
     Pixels(2, 1, {Grey(255), Grey(128)})},
    {"p6OneLineHeader", Pnm("P6 2 1 255\n", {1, 2, 3, 4, 5, 6}), pf24bit,
     Pixels(2, 1, {RGB(1, 2, 3), RGB(4, 5, 6)})},
    {"p6Max15", Pnm("P6\n1 1\n15\n", {15, 0, 5}), pf24bit, Pixels(1, 1, {RGB(255, 0, 85)})},
    {"p6Max65535", Pnm("P6 1 1 65535\n", {0xAB, 0xCD, 0x01, 0x02, 0xFF, 0xFF}), pf24bit,
     Pixels(1, 1, {RGB(0xAB, 0x01, 0xFF)})},
    {"p6CrLf", Pnm("P6\r\n1 1\r\n255\n", {9, 8, 7}), pf24bit, Pixels(1, 1, {RGB(9, 8, 7)})},
};

// Each case gets a fresh reader. The ASSERT ends the whole test at the first load that raises, and
// the checks read the reader's own bitmap rather than outcome.image.
TEST(PortableMapReader, HandMadeFilesGiveTheirPixels) {
  for (const FixtureCase& c : kFixtures) {
    TPPMGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    ASSERT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
    EXPECT_EQ(g.PixelFormat(), c.format) << c.name;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), c.expected)) << c.name;
  }
}

// ReadHeader runs on its own, with 100 '0' bytes after each header so that the stream holds more
// than the header. A maximum of 65535 must give 16 bits per sample. P1 must give 1 bit with a
// maximum of 1, and P6 three RGB samples. No case may report compression.
TEST(PortableMapReader, HeaderStepFillsTheRecord) {
  struct Case {
    const char* text;
    int width, height, bits, samples;
    TSampleLayout layout;
    std::uint32_t maxValue;
  };
  const Case cases[] = {
      {"P1 4 3 ", 4, 3, 1, 1, slIndexed, 1},
      {"P5 7 2 65535 ", 7, 2, 16, 1, slIndexed, 65535},
      {"P6\n# c\n5 6\n255\n", 5, 6, 8, 3, slRGB, 255},
  };
  for (const Case& c : cases) {
    TPPMGraphic g;
    TMemoryStream stream(Pnm(std::string(c.text) + std::string(100, '0')));
    ASSERT_TRUE(g.ReadHeader(stream, 0)) << c.text;
    const TImageProperties& p = g.ImageProperties();
    EXPECT_EQ(p.Width, c.width) << c.text;
    EXPECT_EQ(p.Height, c.height) << c.text;
    EXPECT_EQ(p.BitsPerSample, c.bits) << c.text;
    EXPECT_EQ(p.SamplesPerPixel, c.samples) << c.text;
    EXPECT_EQ(p.Layout, c.layout) << c.text;
    EXPECT_EQ(p.Compression, ctNone) << c.text;
    EXPECT_EQ(g.MaxValue(), c.maxValue) << c.text;
  }
}

// Two messages cover every failure. A malformed header, maximum or plain sample gives the format
// message, and data that ends too soon gives the stream message. For rawShort, 2 x 2 x 3 = 12
// bytes are needed and 11 are given. rawFarTooShort needs 400,000,000 bytes against 10. The huge
// width shows up as 2147483647 in its message.
TEST(PortableMapReader, BadFilesRaiseClearMessages) {
  const std::string invalid =
      "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
  const std::string endsEarly = "Stream read error in PPM file.";
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"notP", Pnm("Q6 1 1 255\n\1\2\3"), invalid},
      {"letterAfterP", Pnm("PX 1 1 255\n\1\2\3"), invalid},
      {"pam", Pnm("P7\nWIDTH 1\n"), invalid},
      {"p0", Pnm("P0 1 1 255\n\1\2\3"), invalid},
      {"wordForWidth", Pnm("P6 abc 1 255\n\1\2\3"), invalid},
      {"signedHeight", Pnm("P6 1 -1 255\n\1\2\3"), invalid},
      {"wordForSample", Pnm("P2 2 1 255 7 x"), invalid},
      {"letterForBit", Pnm("P1 2 1 1 a"), invalid},
      {"maxValue0", Pnm("P5 1 1 0\n\1"), invalid},
      {"maxValue70000", Pnm("P5 1 1 70000\n\1\1"), invalid},
      {"noWidth", Pnm("P6 0 5 255\n"), invalid},
      {"huge", Pnm("P6 99999999999 1 255\n\1"),
       "Image of 2147483647 x 1 pixels exceeds the size limit"},
      {"headerEnds", Pnm("P6 1"), endsEarly},
      {"rawShort", Pnm("P6 2 2 255\n", Bytes(11, 1)), endsEarly},
      {"rawFarTooShort", Pnm("P5 20000 20000 255\n", Bytes(10, 1)), endsEarly},
      {"plainShort", Pnm("P3 2 1 255 1 2 3 4 5 "), endsEarly},
      {"empty", Bytes{}, invalid},
  };
  // EXPECT rather than ASSERT, so every case is reported.
  for (const Case& c : cases) {
    TPPMGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    EXPECT_TRUE(outcome.raised) << c.name;
    EXPECT_EQ(outcome.error, c.message) << c.name;
  }
}

// The test must leave the stream at 0 whatever its answer. The first letter must be an upper-case
// P. The 9-byte "P6 1 1 25" is refused because it is shorter than the 10-byte block.
TEST(PortableMapReader, SignatureTest) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"P1 1 1 1 0 0 ", true}, {"P6 1 1 255\n123", true}, {"P7 1 1 255\n", false},
      {"p6 1 1 255\n", false}, {"P6 1 1 25", false},  // no more than the 10-byte block
  };
  for (const Case& c : cases) {
    TMemoryStream stream(Pnm(c.text));
    EXPECT_EQ(TPPMGraphic::RecognizesStream(stream), c.expected) << c.text;
    EXPECT_EQ(stream.Position(), 0) << c.text;
  }
}

// The registry is filled first, and the bytes are the P1 fixture under every extension. So an
// upper-case extension, and a name that does not match the content, must still reach TPPMGraphic.
TEST(PortableMapReader, EveryExtensionLoadsThroughThePicture) {
  RegisterAllFormats();
  for (const char* ext : {"ppm", "PGM", "pbm"}) {
    TMemoryStream stream(kFixtures[0].file);
    TPicture picture;
    picture.LoadFromStream(stream, ext);
    EXPECT_EQ(picture.Graphic()->ClassName(), "TPPMGraphic") << ext;
    EXPECT_EQ(picture.Graphic()->Width(), 3) << ext;
  }
}

// courB08.pbm holds PNG data under the portable-bitmap name; Pillow goes by
// the content, this reader (chosen by the extension) finds no "P".
constexpr const char* kPngNamedPbm = "courB08.pbm";

// compared must come to one less than the number of files, so the PNG-named file must be in the
// folder. Files whose maximum is above 255 are compared with ImageMagick, reading the first
// frame's 16-bit samples cut to the high byte. All other files are compared with Pillow's
// rendering, keyed by the full path string.
TEST(PortableMapReader, CorpusMatchesPillowAndImageMagick) {
  PINCHPIC_REQUIRE_CORPUS("pnm");
  PINCHPIC_REQUIRE_PIL();
  const std::vector<fs::path> files = test::CorpusFiles("pnm");
  const auto pillow = test::PillowRgb(files);
  int compared = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    TPPMGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, test::ReadFileBytes(file));
    if (name == kPngNamedPbm) {
      EXPECT_EQ(outcome.error,
                "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
      continue;
    }
    ASSERT_FALSE(outcome.raised) << name << ": " << outcome.error;
    if (g.MaxValue() > 255) {
      // 16-bit samples keep their high byte. Pillow rounds its scaling of
      // 16-bit colour (one step off at times) and keeps 16-bit grey as
      // integers, so the samples come from ImageMagick at 16 bits.
      const auto reference =
          test::MagickRgb(file.string() + "[0]", "", test::MagickSamples::HighByte);
      ASSERT_TRUE(reference) << name;
      EXPECT_TRUE(test::SameRgb(test::RgbOf(g), *reference)) << name;
    } else {
      const auto reference = pillow.find(file.string());
      ASSERT_NE(reference, pillow.end()) << name;
      EXPECT_TRUE(test::SameRgb(test::RgbOf(g), reference->second)) << name;
    }
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(files.size()) - 1);
}

// The reader's scaling must equal netpbm's own. Every variant is also rescaled by pamdepth 255 (a
// bitmap is copied with cat) and read by Pillow. The raw file must then load to exactly those
// pixels.
TEST(PortableMapReader, NetpbmVariantsLoadExactly) {
  PINCHPIC_REQUIRE_TOOL("pamdepth");
  PINCHPIC_REQUIRE_PIL();
  test::TempDir dir;
  // A 16 x 9 picture of 144 colours, made by the test.
  Bytes ppm = Pnm("P6\n16 9\n255\n");
  // Red runs 0..240 across the picture and green 0..224 down it. Blue is 255 - 7x - y, so it never
  // drops below 255 - 105 - 8 = 142.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x)
      ppm.insert(ppm.end(),
                 {std::uint8_t(x * 16), std::uint8_t(y * 28), std::uint8_t(255 - x * 7 - y)});
  test::WriteFileBytes(dir / "source.ppm", ppm);
  // Quoted for the shell, since the path is pasted into pipelines.
  const std::string source = "'" + (dir / "source.ppm").string() + "'";
  const std::string grey = "ppmtopgm " + source;
  const std::string bits = grey + " | pgmtopbm -threshold";
  struct Variant {
    std::string name, command;
  };
  std::vector<Variant> variants;
  // Raw and plain forms of ppm and pgm at 4 maxima each, plus pbm, give 2 x 9 = 18 variants.
  for (const char* plain : {"", " | pnmtoplainpnm"}) {
    for (int max : {1, 15, 255, 65535}) {
      const std::string depth = " | pamdepth " + std::to_string(max);
      variants.push_back(
          {"ppm max " + std::to_string(max) + plain, "cat " + source + depth + plain});
      variants.push_back({"pgm max " + std::to_string(max) + plain, grey + depth + plain});
    }
    variants.push_back({std::string("pbm") + plain, bits + plain});
  }
  // Each variant and netpbm's own scaling of it to 0..255, which Pillow reads.
  std::vector<fs::path> scaledFiles;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const fs::path file = dir / ("variant" + std::to_string(i));
    const fs::path scaled = dir / ("scaled" + std::to_string(i));
    // The redirection writes the variant's output to a file, and netpbm's messages are thrown
    // away.
    ASSERT_EQ(test::RunCommand(v.command + " > '" + file.string() + "' 2>/dev/null"), 0) << v.name;
    // rfind at 0 tests whether the name starts with "pbm".
    const std::string toEight = v.name.rfind("pbm", 0) == 0 ? "cat" : "pamdepth 255";
    ASSERT_EQ(test::RunCommand(toEight + " '" + file.string() + "' > '" + scaled.string() +
                               "' 2>/dev/null"),
              0);
    scaledFiles.push_back(scaled);
  }
  const auto references = test::PillowRgb(scaledFiles);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const auto reference = references.find(scaledFiles[i].string());
    ASSERT_NE(reference, references.end()) << variants[i].name;
    TPPMGraphic g;
    const test::LoadOutcome outcome =
        test::LoadInto(g, test::ReadFileBytes(dir / ("variant" + std::to_string(i))));
    ASSERT_FALSE(outcome.raised) << variants[i].name << ": " << outcome.error;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), reference->second)) << variants[i].name;
  }
}

// The inputs are every fixture and every corpus file except the PNG-named one. ReaderSweep uses
// its default lengths and reports failures through its own expectations, so its counts are not
// used.
TEST(PortableMapReader, TruncatedFilesEndCleanly) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const FixtureCase& c : kFixtures) inputs.emplace_back(c.name, c.file);
  for (const fs::path& file : test::CorpusFiles("pnm"))
    if (file.filename() != kPngNamedPbm)
      inputs.emplace_back(file.filename().string(), test::ReadFileBytes(file));
  for (const auto& [name, bytes] : inputs)
    test::ReaderSweep([] { return std::make_unique<TPPMGraphic>(); }, bytes, name);
}

}  // namespace
}  // namespace pinchpic
