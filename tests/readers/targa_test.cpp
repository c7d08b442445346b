/*
 * Tests the Targa reader on files that are built byte by byte, made by netpbm, or taken from a
 * corpus. Tga writes an 18-byte header from a TgaHeader, then the identification field, the colour
 * map and the pixel data. Each test loads these bytes into a fresh or reused TTargaGraphic and
 * checks the results: pixel format, top-down RGB, the properties record, incomplete marks, the
 * stream position, error messages and signature recognition. Corpus and netpbm files are compared
 * with Pillow's decoding. Channels that pass through 5 bits are compared only on their top bits,
 * and 15-bit files are relabelled 16-bit so that Pillow will read them.
 */
#include "readers/formats/targa.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

// Defaults describe a 1 x 1 uncompressed true-colour (type 2) 24-bit image with no colour map,
// stored bottom row first. Fixtures override only the fields they need through designated
// initializers.
struct TgaHeader {
  std::uint8_t type = 2;
  std::uint16_t width = 1, height = 1;
  std::uint8_t bits = 24;
  std::uint8_t descriptor = 0;  // 0x20: top row first
  std::uint8_t mapType = 0;
  std::uint16_t mapLength = 0;
  std::uint8_t mapBits = 0;
};

// A Targa file: header, identification field, colour map, pixel data.
Bytes Tga(const TgaHeader& h, const Bytes& pixels, const Bytes& map = {}, const Bytes& id = {}) {
  // Header byte order: id length, map type, image type, two zero bytes of first map index, map
  // length little-endian, map entry bits, four zero bytes of origin, width and height
  // little-endian, pixel bits, descriptor. FiveBitShift and ReferenceCopy read bytes 1, 2, 7 and
  // 16 of this layout.
  Bytes f{std::uint8_t(id.size()),
          h.mapType,
          h.type,
          0,
          0,
          std::uint8_t(h.mapLength),
          std::uint8_t(h.mapLength >> 8),
          h.mapBits,
          0,
          0,
          0,
          0,
          std::uint8_t(h.width),
          std::uint8_t(h.width >> 8),
          std::uint8_t(h.height),
          std::uint8_t(h.height >> 8),
          h.bits,
          h.descriptor};
  // The reader finds the colour map after the id field and the pixels after the map, so this
  // append order fixes every later offset.
  f.insert(f.end(), id.begin(), id.end());
  f.insert(f.end(), map.begin(), map.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Expected pixels, top row first.
RgbImage Pixels(int width, int height, std::initializer_list<TColor> colours) {
  // Colours are listed in reading order, row by row from the top, and each becomes three bytes R,
  // G, B, the layout SameRgb compares against RgbOf.
  RgbImage image{width, height, {}};
  for (TColor c : colours)
    image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  return image;
}

// These are the two map entries {10, 20, 30} and {1, 2, 3} read as blue, green, red, so the bytes
// 10, 20, 30 give RGB(30, 20, 10).
const TColor kA = RGB(30, 20, 10), kB = RGB(3, 2, 1);

// Holds a hand-made file, the pixel format the reader must choose for it, and its expected pixels
// from the top row down.
struct FixtureCase {
  const char* name;
  Bytes file;
  TPixelFormat format;
  RgbImage expected;
};

// Worked example for mappedBottomUp: the indices {0, 1, 1, 0} are stored bottom row first, so the
// bottom row is kA, kB and the top row is kB, kA. In map16, the entry bytes 0x1F, 0x00 form the
// word 0x001F, whose low 5 bits are blue: 31 << 3 = 248. In rlePacketsCrossRows, 0x82 repeats (1,
// 2, 3) three times and 0x00 is a one-pixel literal, so the bottom row gets one pixel of the run
// and one of the literal.
const FixtureCase kFixtures[] = {
    // Colour map entries are blue, green, red. Bottom row stored first.
    {"mappedBottomUp",
     Tga({.type = 1,
          .width = 2,
          .height = 2,
          .bits = 8,
          .mapType = 1,
          .mapLength = 2,
          .mapBits = 24},
         {0, 1, 1, 0}, {10, 20, 30, 1, 2, 3}),
     pf8bit, Pixels(2, 2, {kB, kA, kA, kB})},
    {"mappedTopDown",
     Tga({.type = 1,
          .width = 2,
          .height = 2,
          .bits = 8,
          .descriptor = 0x20,
          .mapType = 1,
          .mapLength = 2,
          .mapBits = 24},
         {1, 0, 0, 1}, {10, 20, 30, 1, 2, 3}),
     pf8bit, Pixels(2, 2, {kB, kA, kA, kB})},
    // 16-bit entries: each 5-bit channel moved to the top of its byte.
    {"map16",
     Tga({.type = 1,
          .width = 3,
          .height = 1,
          .bits = 8,
          .mapType = 1,
          .mapLength = 3,
          .mapBits = 16},
         {0, 1, 2}, {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C}),
     pf8bit, Pixels(3, 1, {RGB(248, 248, 248), RGB(0, 0, 248), RGB(248, 0, 0)})},
    {"map32",
     Tga({.type = 1,
          .width = 1,
          .height = 1,
          .bits = 8,
          .mapType = 1,
          .mapLength = 1,
          .mapBits = 32},
         {0}, {7, 8, 9, 0}),
     pf8bit, Pixels(1, 1, {RGB(9, 8, 7)})},
    // 15-bit pixels take two bytes each: the second row starts 4 bytes in.
    {"pixels15",
     Tga({.type = 2, .width = 2, .height = 2, .bits = 15, .descriptor = 0x20},
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0xFF}),
     pf15bit, Pixels(2, 2, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)})},
    {"pixels16", Tga({.type = 2, .width = 1, .height = 2, .bits = 16}, {0x1F, 0x80, 0x00, 0x00}),
     pf15bit, Pixels(1, 2, {RGB(0, 0, 0), RGB(0, 0, 255)})},
    // True colour passes its colour map and identification field by.
    {"rgbSkipsMapAndId",
     Tga({.type = 2, .bits = 24, .mapType = 1, .mapLength = 2, .mapBits = 24}, {7, 8, 9},
         {1, 1, 1, 2, 2, 2}, {'i', 'd', '!'}),
     pf24bit, Pixels(1, 1, {RGB(9, 8, 7)})},
    {"rgba", Tga({.type = 2, .bits = 32}, {1, 2, 3, 0x80}), pf32bit, Pixels(1, 1, {kB})},
    {"grey", Tga({.type = 3, .width = 2, .bits = 8}, {0, 200}), pf8bit,
     Pixels(2, 1, {RGB(0, 0, 0), RGB(200, 200, 200)})},
    // A grey image's colour map is passed by, not used.
    {"greyWithMap",
     Tga({.type = 3, .width = 2, .bits = 8, .mapType = 1, .mapLength = 1, .mapBits = 24}, {50, 60},
         {0, 0, 255}),
     pf8bit, Pixels(2, 1, {RGB(50, 50, 50), RGB(60, 60, 60)})},
    // 16-bit grey is grey and alpha, a byte each.
    {"greyAlpha", Tga({.type = 3, .width = 2, .bits = 16}, {10, 255, 250, 0}), pf8bit,
     Pixels(2, 1, {RGB(10, 10, 10), RGB(250, 250, 250)})},
    // Run-length packets run on into the next row: a run of 3, a literal of 1.
    {"rlePacketsCrossRows",
     Tga({.type = 10, .width = 2, .height = 2, .bits = 24, .descriptor = 0x20},
         {0x82, 1, 2, 3, 0x00, 4, 5, 6}),
     pf24bit, Pixels(2, 2, {kB, kB, kB, RGB(6, 5, 4)})},
    {"rleLiteralCrossesRows",
     Tga({.type = 11, .width = 2, .height = 2, .bits = 8}, {0x03, 1, 2, 3, 4}), pf8bit,
     Pixels(2, 2, {RGB(3, 3, 3), RGB(4, 4, 4), RGB(1, 1, 1), RGB(2, 2, 2)})},
    {"rleMapped",
     Tga({.type = 9,
          .width = 3,
          .height = 1,
          .bits = 8,
          .mapType = 1,
          .mapLength = 2,
          .mapBits = 24},
         {0x81, 1, 0x00, 0}, {10, 20, 30, 1, 2, 3}),
     pf8bit, Pixels(3, 1, {kB, kB, kA})},
    {"rle16", Tga({.type = 10, .width = 3, .height = 1, .bits = 16}, {0x82, 0x00, 0x7C}), pf15bit,
     Pixels(3, 1, {RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)})},
    {"rleGreyAlpha",
     Tga({.type = 11, .width = 3, .height = 1, .bits = 16}, {0x81, 90, 1, 0x00, 7, 2}), pf8bit,
     Pixels(3, 1, {RGB(90, 90, 90), RGB(90, 90, 90), RGB(7, 7, 7)})},
};

// The loop has no SCOPED_TRACE, so every expectation streams the fixture name to say which case
// failed.
TEST(TargaReader, HandMadeFilesGiveTheirPixels) {
  for (const FixtureCase& c : kFixtures) {
    TTargaGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    ASSERT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
    EXPECT_FALSE(outcome.Incomplete()) << c.name;
    EXPECT_EQ(g.PixelFormat(), c.format) << c.name;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), c.expected)) << c.name;
  }
}

TEST(TargaReader, PropertiesRecordAndRowOrder) {
  TTargaGraphic g;
  // p is bound once here and read again after the second load, so the test relies on the
  // properties record being updated in place when the graphic is reused.
  test::LoadInto(g, kFixtures[0].file);
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.Width, 2);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.Layout, slIndexed);
  EXPECT_EQ(p.BitsPerPixel, 8);
  EXPECT_EQ(p.Compression, ctNone);
  // StreamsRows is false for files stored bottom row first and true for top-first ones, as the
  // second load shows.
  EXPECT_FALSE(g.StreamsRows());  // bottom row first

  // This is a 1 x 1, 15-bit, run-length file with the top row first: the packet 0x00 is a
  // one-pixel literal of two bytes.
  test::LoadInto(g, Tga({.type = 10, .bits = 15, .descriptor = 0x20}, {0x00, 0, 0}));
  EXPECT_EQ(p.Layout, slRGB);
  EXPECT_EQ(p.BitsPerSample, 5);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.BitsPerPixel, 15);
  EXPECT_EQ(p.Compression, ctRLE);
  EXPECT_TRUE(g.StreamsRows());
}

// Trace: 0x81 repeats 40 twice and fills the top row. The literal 0x00 then gives 80 only to (0,
// 1). The rest of the picture is missing and reads white.
TEST(TargaReader, RunLengthDataEndingEarlyGivesAnIncompletePicture) {
  // 2 x 3, top row first: the first row whole, the second half there.
  const Bytes file = Tga({.type = 11, .width = 2, .height = 3, .bits = 8, .descriptor = 0x20},
                         {0x81, 40, 0x00, 80});
  TTargaGraphic g;
  const test::LoadOutcome outcome = test::LoadInto(g, file);
  ASSERT_FALSE(outcome.raised) << outcome.error;
  EXPECT_TRUE(outcome.Incomplete());
  EXPECT_EQ(g.IncompleteReason(), "the file ends early");
  EXPECT_EQ(g.GetPixel(1, 0), RGB(40, 40, 40));
  EXPECT_EQ(g.GetPixel(0, 1), RGB(80, 80, 80));
  EXPECT_EQ(g.GetPixel(1, 1), clWhite);
  EXPECT_EQ(g.GetPixel(0, 2), clWhite);
  // A second load of a whole file clears the mark.
  test::LoadInto(g, kFixtures[0].file);
  EXPECT_FALSE(g.Incomplete());
}

// The image sits after two foreign bytes and before three more. Its one packet, 0x83, repeats (1,
// 2, 3) four times and fills the 2 x 2 picture.
TEST(TargaReader, EmbeddedRunLengthImageLeavesTheStreamAfterItsLastPacket) {
  const Bytes image = Tga({.type = 10, .width = 2, .height = 2, .bits = 24}, {0x83, 1, 2, 3});
  Bytes bytes{0xAA, 0xBB};
  bytes.insert(bytes.end(), image.begin(), image.end());
  bytes.insert(bytes.end(), {0x55, 0x66, 0x77});
  TMemoryStream stream(bytes);
  stream.SetPosition(2);
  TTargaGraphic g;
  g.LoadFromStream(stream);
  EXPECT_EQ(g.GetPixel(1, 1), kB);
  // Reading must stop right after the last packet it needs: not at the stream's end, and not past
  // any read-ahead into the trailing bytes.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(2 + image.size()));
}

// Each message is checked together with Empty(), so a bad header must be refused before pixel
// storage is made.
TEST(TargaReader, BadFilesRaiseTheirMessagesBeforeAllocating) {
  struct Case {
    const char* name;
    Bytes file;
    // The null cases cover image type 0, unknown type 32 and a header cut short at 5 bytes.
    const char* message;  // null: the reader stays empty without an error
  };
  // Sizes: rawShort needs 2 x 3 = 6 bytes but has 5. mapBeyondTheEnd declares 300 x 3 = 900 map
  // bytes after one. idBeyondTheEnd declares a 200-byte id field followed by one byte. In
  // rleFarTooShort, packets hold at most 128 pixels, so 400000000 pixels need 3125000 packets.
  const Case cases[] = {
      {"pixelSize12", Tga({.bits = 12}, {1, 2}),
       "Sample count per pixel does not correspond to the given color scheme."},
      {"rawShort", Tga({.width = 2, .bits = 24}, {1, 2, 3, 4, 5}),
       "Stream read error in Targa file."},
      // 20000 x 20000 run-length pixels need 3125000 packets at least.
      {"rleFarTooShort",
       Tga({.type = 10, .width = 20000, .height = 20000, .bits = 24}, {0xFF, 1, 2, 3}),
       "Stream read error in Targa file."},
      {"mapBeyondTheEnd",
       Tga({.type = 1, .bits = 8, .mapType = 1, .mapLength = 300, .mapBits = 24}, {0}),
       "Stream read error in Targa file."},
      {"idBeyondTheEnd", Bytes{200, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1},
       "Stream read error in Targa file."},
      {"noWidth", Tga({.width = 0}, {}),
       "Cannot load image. Invalid or unexpected Targa image format."},
      {"tooLarge", Tga({.width = 65535, .height = 65535}, {}),
       "Image of 65535 x 65535 pixels exceeds the size limit"},
      {"typeNoImage", Tga({.type = 0}, {1, 2, 3}), nullptr},
      {"typeUnknown", Tga({.type = 32}, {1, 2, 3}), nullptr},
      {"shorterThanAHeader", Bytes{0, 0, 2, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    TTargaGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    if (c.message) {
      EXPECT_TRUE(outcome.raised) << c.name;
      EXPECT_EQ(outcome.error, c.message) << c.name;
    } else {
      EXPECT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
    }
    // Every case, including those without an error, must leave the reader holding no image.
    EXPECT_TRUE(g.Empty()) << c.name;
  }
}

TEST(TargaReader, SignatureTest) {
  // The good file is run-length true colour (type 10) at 32 bits with one literal packet. Its
  // entry-bits byte is 24 even though it has no colour map.
  const Bytes good = Tga({.type = 10, .bits = 32, .mapBits = 24}, {0x00, 1, 2, 3, 4});
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Each case changes one byte of the good file. Type 11 is still accepted, but type 4, map type
  // 2, 8-bit entries and 12-bit pixels are refused, and so is a bare 18-byte header.
  const Case cases[] = {
      {"good", good, true},
      {"greyRle", with(2, 11), true},
      {"type4", with(2, 4), false},
      {"mapType2", with(1, 2), false},
      {"entry8", with(7, 8), false},
      {"pixel12", with(16, 12), false},
      {"headerOnly", Bytes(good.begin(), good.begin() + 18), false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(TTargaGraphic::RecognizesStream(stream), c.expected) << c.name;
    // Recognition must rewind the stream to where it started, so the following load reads from the
    // header.
    EXPECT_EQ(stream.Position(), 0) << c.name;
  }
}

TEST(TargaReader, EveryExtensionLoadsThroughThePicture) {
  // Formats must be registered before TPicture can choose a reader by extension. The list includes
  // "TGA" in capitals, so the choice must not depend on letter case.
  RegisterAllFormats();
  for (const char* ext : {"win", "vst", "vda", "TGA", "icb"}) {
    TMemoryStream stream(kFixtures[0].file);
    TPicture picture;
    picture.LoadFromStream(stream, ext);
    EXPECT_EQ(picture.Graphic()->ClassName(), "TTargaGraphic") << ext;
    EXPECT_EQ(picture.Graphic()->Width(), 2) << ext;
  }
}

// 5-bit channels (15/16-bit pixels and colour map entries) are widened
// differently by every decoder; they are compared on their top 5 bits.
unsigned FiveBitShift(const Bytes& file) {
  // Byte 16 holds the pixel bits, byte 2 the type, byte 1 the map type and byte 7 the entry bits.
  // Sixteen-bit pixels in grey types 3 and 11 are a grey byte and an alpha byte, not 5-bit
  // channels. A shift of 3 leaves each channel's top 5 bits for comparison.
  const bool pixels5 = file[16] == 15 || (file[16] == 16 && file[2] != 3 && file[2] != 11);
  const bool map5 = file[1] == 1 && (file[7] == 15 || file[7] == 16) && file[16] == 8;
  return pixels5 || map5 ? 3 : 0;
}

// The file for the reference decoder. Pillow refuses 15-bit pixels and
// ignores 15-bit colour maps, and ImageMagick swaps the channels of 5-bit
// Targa pixels and entries (rgb16.tga shows it against Pillow); 15 and 16-bit
// words hold the same 5-5-5 colours, so Pillow reads a copy marked 16-bit.
fs::path ReferenceCopy(const fs::path& file, const Bytes& bytes, const test::TempDir& dir) {
  // A file shorter than a header, or one with neither 15-bit pixels nor 15-bit entries, is used as
  // it is. Otherwise a relabelled copy with its own path in the temporary directory is used.
  if (bytes.size() < 18 || (bytes[16] != 15 && bytes[7] != 15)) return file;
  Bytes copy = bytes;
  if (copy[16] == 15) copy[16] = 16;
  if (copy[7] == 15) copy[7] = 16;
  const fs::path path = dir / ("marked16_" + file.filename().string());
  test::WriteFileBytes(path, copy);
  return path;
}

TEST(TargaReader, CorpusMatchesPillow) {
  PINCHPIC_REQUIRE_CORPUS("tga");
  PINCHPIC_REQUIRE_PIL();
  const std::vector<fs::path> files = test::CorpusFiles("tga", {.extensions = {".tga"}});
  test::TempDir dir;
  std::vector<fs::path> referenceFiles;
  for (const fs::path& file : files)
    referenceFiles.push_back(ReferenceCopy(file, test::ReadFileBytes(file), dir));
  // Pillow is run once on all the reference files, and its results are keyed by reference path,
  // not by the corpus path.
  const auto pillow = test::PillowRgb(referenceFiles);
  int compared = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const auto reference = pillow.find(referenceFiles[i].string());
    if (reference == pillow.end()) {
      ADD_FAILURE() << name << ": Pillow gives no reference";
      continue;
    }
    TTargaGraphic g;
    const Bytes bytes = test::ReadFileBytes(files[i]);
    const test::LoadOutcome outcome = test::LoadInto(g, bytes);
    ASSERT_FALSE(outcome.raised) << name << ": " << outcome.error;
    EXPECT_FALSE(outcome.Incomplete()) << name;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), reference->second, {.lowBits = FiveBitShift(bytes)}))
        << name;
    ++compared;
  }
  // A file with no reference counts as a failure and is skipped, so this count equals the file
  // count only if every file was compared.
  EXPECT_EQ(compared, static_cast<int>(files.size()));
}

// A 16 x 9 picture of 144 different colours, made by the test.
constexpr int kSourceWidth = 16, kSourceHeight = 9;
// Pixel (x, y) is (x * 16, y * 28, 255 - x * 7 - y). For example, (15, 8) gives (240, 224, 142).
// Red differs for each column and green for each row, so all 144 colours differ.
RgbImage SourcePicture() {
  RgbImage image{kSourceWidth, kSourceHeight, {}};
  for (int y = 0; y < kSourceHeight; ++y)
    for (int x = 0; x < kSourceWidth; ++x)
      image.rgb.insert(image.rgb.end(),
                       {std::uint8_t(x * 16), std::uint8_t(y * 28), std::uint8_t(255 - x * 7 - y)});
  return image;
}

TEST(TargaReader, NetpbmVariantsLoadExactly) {
  PINCHPIC_REQUIRE_TOOL("pamtotga");
  test::TempDir dir;
  const RgbImage colour = SourcePicture();
  // This is a binary PPM header for 16 x 9 pixels with a maximum of 255, followed by the raw RGB
  // bytes.
  Bytes ppm{'P', '6', ' ', '1', '6', ' ', '9', ' ', '2', '5', '5', '\n'};
  ppm.insert(ppm.end(), colour.rgb.begin(), colour.rgb.end());
  test::WriteFileBytes(dir / "source.ppm", ppm);
  // The grey picture is netpbm's own grey version of the colour one.
  ASSERT_EQ(test::RunCommand("ppmtopgm '" + (dir / "source.ppm").string() + "' > '" +
                             (dir / "grey.pgm").string() + "'"),
            0);
  const Bytes pgm = test::ReadFileBytes(dir / "grey.pgm");
  RgbImage grey{kSourceWidth, kSourceHeight, {}};
  // The grey samples are the last 144 bytes of the PGM, which skips its header whatever its
  // length, one byte per pixel.
  for (std::size_t i = pgm.size() - kSourceWidth * kSourceHeight; i < pgm.size(); ++i)
    grey.rgb.insert(grey.rgb.end(), {pgm[i], pgm[i], pgm[i]});

  struct Variant {
    const char* options;
    bool grey;
  };
  const Variant variants[] = {
      {"-rgb", false},    {"-rgb -norle", false},    {"-cmap", false}, {"-cmap -norle", false},
      {"-cmap16", false}, {"-cmap16 -norle", false}, {"-mono", true},  {"-mono -norle", true},
  };
  for (const Variant& v : variants) {
    const fs::path tga = dir / "variant.tga";
    const fs::path input = dir / (v.grey ? "grey.pgm" : "source.ppm");
    ASSERT_EQ(test::RunCommand(std::string("pamtotga ") + v.options + " '" + input.string() +
                               "' > '" + tga.string() + "' 2>/dev/null"),
              0)
        << v.options;
    TTargaGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, test::ReadFileBytes(tga));
    ASSERT_FALSE(outcome.raised) << v.options << ": " << outcome.error;
    // The -cmap16 options reduce colours to 5 bits in 15-bit map entries, so these variants are
    // checked against Pillow on the top 5 bits through a relabelled copy. All the others must
    // match the source exactly.
    if (std::string(v.options).find("cmap16") != std::string::npos) {
      // The colours went down to 5 bits each (in 15-bit entries): compared
      // with Pillow's reading.
      PINCHPIC_REQUIRE_PIL();
      const fs::path copy = ReferenceCopy(tga, test::ReadFileBytes(tga), dir);
      const auto reference = test::PillowRgb({copy});
      ASSERT_EQ(reference.count(copy.string()), 1u);
      EXPECT_TRUE(test::SameRgb(test::RgbOf(g), reference.at(copy.string()), {.lowBits = 3}))
          << v.options;
    } else {
      EXPECT_TRUE(test::SameRgb(test::RgbOf(g), v.grey ? grey : colour)) << v.options;
    }
  }
}

TEST(TargaReader, TruncatedCorpusFilesEndCleanly) {
  PINCHPIC_REQUIRE_CORPUS("tga");
  // ReaderSweep gets a factory for fresh readers, the file's bytes and the name it uses to label
  // failures.
  for (const fs::path& file : test::CorpusFiles("tga", {.extensions = {".tga"}}))
    test::ReaderSweep([] { return std::make_unique<TTargaGraphic>(); }, test::ReadFileBytes(file),
                      file.filename().string());
}

}  // namespace
}  // namespace pinchpic
