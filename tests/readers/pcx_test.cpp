/*
 * Checks the PCX reader against files whose pixels are known. Pcx writes a 128-byte header from a
 * PcxHeader and a fixed 16-colour header palette from HeaderColour, then the given data and an
 * optional tail; Fixtures pairs such files with the expected pixel format and the picture built by
 * Pixels. The tests load these files, cut them short, break their headers, probe the signature and
 * the registered extensions, and compare corpus files against Pillow or ImageMagick decodes and
 * files written by ppmtopcx and convert.
 */
#include "readers/formats/pcx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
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

// The defaults describe a version 5, run-length coded, one-plane 8-bit 1 x 1 picture with one byte
// per line; tests override fields with designated initialisers.
struct PcxHeader {
  std::uint8_t manufacturer = 10;
  std::uint8_t version = 5;
  std::uint8_t encoding = 1;
  std::uint8_t bits = 8;
  std::uint16_t width = 1, height = 1;
  std::uint8_t planes = 1;
  std::uint16_t bytesPerLine = 1;
  std::uint16_t paletteInfo = 1;
};

// Header entry i of the 16-colour palette.
TColor HeaderColour(int i) {
  // Green falls as red rises: i = 15 gives RGB 240, 15, 75.
  return RGB(i * 16, 255 - i * 16, i * 5);
}

// A PCX file: the header (with the 16 colours above), the data and, when
// given, the 256-colour block at the end.
Bytes Pcx(const PcxHeader& h, const Bytes& data, const Bytes& tail = {}) {
  Bytes f(128, 0);
  f[0] = h.manufacturer;
  f[1] = h.version;
  f[2] = h.encoding;
  f[3] = h.bits;
  // x minimum 3 and y minimum 5: the size is maximum - minimum + 1.
  f[4] = 3, f[6] = 5;
  // With minimum x at 3, a stored maximum of width + 2 gives back the width: (w + 2) - 3 + 1 = w;
  // the height works the same way from minimum 5.
  f[8] = std::uint8_t(h.width + 2), f[9] = std::uint8_t((h.width + 2) >> 8);
  f[10] = std::uint8_t(h.height + 4), f[11] = std::uint8_t((h.height + 4) >> 8);
  // Horizontal and vertical resolution, read back as 72 and 96 by PropertiesRecord.
  f[12] = 72, f[14] = 96;
  for (int i = 0; i < 16; ++i) {
    const TColor c = HeaderColour(i);
    // The header palette takes bytes 16 to 63, three per entry.
    f[16 + 3 * i] = GetRValue(c), f[17 + 3 * i] = GetGValue(c), f[18 + 3 * i] = GetBValue(c);
  }
  f[65] = h.planes;
  f[66] = std::uint8_t(h.bytesPerLine), f[67] = std::uint8_t(h.bytesPerLine >> 8);
  // Only the low byte of paletteInfo is written; 2 makes the tests expect grey levels instead of
  // palette colours.
  f[68] = std::uint8_t(h.paletteInfo);
  std::copy(data.begin(), data.end(), std::back_inserter(f));
  std::copy(tail.begin(), tail.end(), std::back_inserter(f));
  return f;
}

// The 256-colour block: marker 12, then entry i = (i, 255 - i, i / 2).
Bytes PaletteBlock() {
  // The block is 1 + 768 = 769 bytes; entry 200 is RGB 200, 55, 100, the value the trailing
  // palette test looks for.
  Bytes b{12};
  for (int i = 0; i < 256; ++i)
    b.insert(b.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
  return b;
}

RgbImage Pixels(int width, int height, const std::vector<TColor>& colours) {
  // Colours are taken in row order, three bytes each.
  RgbImage image{width, height, {}};
  for (TColor c : colours)
    image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  return image;
}

TColor Vga(int i) {
  // VGA palette entry i; version 3 files are expected in these colours instead of the header's.
  return EntryColor(VgaPalette()[static_cast<std::size_t>(i)]);
}
TColor Grey(int v) {
  return RGB(v, v, v);
}
TColor H(int i) {
  return HeaderColour(i);
}
TColor BlackWhite(int i) {
  return i ? clWhite : clBlack;
}

// A raw 8-bit grey picture of 40 x 20 without a palette: 800 data bytes, so
// the last 769 bytes of the file are image data.
Bytes GreyWithoutPalette(RgbImage& expected) {
  Bytes data;
  std::vector<TColor> colours;
  for (int i = 0; i < 800; ++i) {
    // Values run up to 250, many at 0xC0 or above; with encoding 0 they must be read as pixels,
    // not as run counts.
    const auto v = std::uint8_t(i * 7 % 251);
    data.push_back(v);
    colours.push_back(Grey(v));
  }
  expected = Pixels(40, 20, colours);
  // paletteInfo 2 with no palette block, so the values are expected as grey.
  return Pcx({.encoding = 0, .width = 40, .height = 20, .bytesPerLine = 40, .paletteInfo = 2},
             data);
}

struct FixtureCase {
  const char* name;
  Bytes file;
  TPixelFormat format;
  RgbImage expected;
};

std::vector<FixtureCase> Fixtures() {
  RgbImage greyExpected;
  Bytes grey = GreyWithoutPalette(greyExpected);
  // Four planes of one bit: plane k gives bit k of the pixel's index.
  const Bytes fourPlanes{0x81, 0x41, 0x21, 0x11};
  const std::vector<TColor> fourPlaneIndices = {1, 2, 4, 8, 0, 0, 0, 15};
  // Maps a list of indices through a colour function, using TColor to hold each index.
  auto indexed = [](std::vector<TColor> indices, TColor (*colour)(int)) {
    for (TColor& c : indices) c = colour(static_cast<int>(c));
    return indices;
  };
  // Bytes below 0xC0 pass run-length decoding as literals, so most run-length fixtures hold plain
  // pixel bytes. oneBitRaw reads 0xA0 0x40 high bit first as 1 0 1 0 0 0 0 0 0 1; threePlanes sums
  // plane bits 1, 0, 1 into index 5; fourColourPlanes repeats 255 twice through 0xC2 0xFF for the
  // fourth plane.
  return {
      {"oneBitRaw",
       Pcx({.encoding = 0, .bits = 1, .width = 10, .height = 2, .bytesPerLine = 2},
           {0xA0, 0x40, 0x00, 0xC0}),
       pf1bit,
       Pixels(10, 2,
              indexed({1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, BlackWhite))},
      {"fourBitsOnePlane", Pcx({.bits = 4, .width = 3, .bytesPerLine = 2}, {0x12, 0x3F}), pf4bit,
       Pixels(3, 1, {H(1), H(2), H(3)})},
      {"twoBitsWidenedToFour", Pcx({.bits = 2, .width = 4, .bytesPerLine = 1}, {0x1B}), pf4bit,
       Pixels(4, 1, {H(0), H(1), H(2), H(3)})},
      {"fourPlanes", Pcx({.bits = 1, .width = 8, .planes = 4, .bytesPerLine = 1}, fourPlanes),
       pf4bit, Pixels(8, 1, indexed(fourPlaneIndices, H))},
      {"fourPlanesVersion3",
       Pcx({.version = 3, .bits = 1, .width = 8, .planes = 4, .bytesPerLine = 1}, fourPlanes),
       pf4bit, Pixels(8, 1, indexed(fourPlaneIndices, Vga))},
      {"fourPlanesGrey",
       Pcx({.bits = 1, .width = 8, .planes = 4, .bytesPerLine = 1, .paletteInfo = 2}, fourPlanes),
       pf4bit, Pixels(8, 1, indexed({17, 34, 68, 136, 0, 0, 0, 255}, Grey))},
      {"twoPlanes", Pcx({.bits = 1, .width = 3, .planes = 2, .bytesPerLine = 1}, {0xA0, 0x60}),
       pf4bit, Pixels(3, 1, {H(1), H(2), H(3)})},
      {"threePlanes",
       Pcx({.encoding = 0, .bits = 1, .width = 2, .planes = 3, .bytesPerLine = 1},
           {0xC0, 0x40, 0xC0}),
       pf4bit, Pixels(2, 1, {H(5), H(7)})},
      // Indices 0, 1, 2, 255 with the palette at the end of the file; a run
      // crosses from the first row into the second.
      {"eightBitsTrailingPalette",
       Pcx({.bits = 8, .width = 2, .height = 2, .bytesPerLine = 2}, {0x00, 0xC2, 0x01, 0xC1, 0xFF},
           PaletteBlock()),
       pf8bit, Pixels(2, 2, {RGB(0, 255, 0), RGB(1, 254, 0), RGB(1, 254, 0), RGB(255, 0, 127)})},
      {"eightBitsGreyWithoutPalette", grey, pf8bit, greyExpected},
      // Odd bytes per line: each plane of a row has a padding byte.
      {"threeColourPlanesPadded",
       Pcx({.encoding = 0, .bits = 8, .width = 1, .height = 2, .planes = 3, .bytesPerLine = 2},
           {10, 0, 20, 0, 30, 0, 40, 0, 50, 0, 60, 0}),
       pf24bit, Pixels(1, 2, {RGB(10, 20, 30), RGB(40, 50, 60)})},
      {"fourColourPlanes",
       Pcx({.bits = 8, .width = 2, .planes = 4, .bytesPerLine = 2}, {1, 2, 3, 4, 5, 6, 0xC2, 0xFF}),
       pf32bit, Pixels(2, 1, {RGB(1, 3, 5), RGB(2, 4, 6)})},
      {"screenCapture",
       Pcx({.manufacturer = 205, .bits = 4, .width = 2, .bytesPerLine = 1}, {0x9A}), pf4bit,
       Pixels(2, 1, {H(9), H(10)})},
  };
}

TEST(PcxReader, HandMadeFilesGiveTheirPixels) {
  // Each fixture must load without an exception or an incomplete mark and match its format and
  // pixels exactly.
  for (const FixtureCase& c : Fixtures()) {
    TPCXGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    ASSERT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
    EXPECT_FALSE(outcome.Incomplete()) << c.name;
    EXPECT_EQ(g.PixelFormat(), c.format) << c.name;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), c.expected)) << c.name;
  }
}

TEST(PcxReader, PaletteAtTheEndOnlyWhenItIsTheLastBlock) {
  Bytes file = Pcx({.bits = 8, .width = 2, .bytesPerLine = 2}, {0x01, 0x02}, PaletteBlock());
  TPCXGraphic g;
  // The 769 bytes that end the file start with marker 12, so they are taken as the palette.
  test::LoadInto(g, file);
  ASSERT_EQ(g.Palette().size(), 256u);
  EXPECT_EQ(EntryColor(g.Palette()[200]), RGB(200, 55, 100));
  // A byte after the block: the marker is no longer 769 bytes from the end.
  file.push_back(0);
  test::LoadInto(g, file);
  // Entry 200 no longer holds the block's colour, while the picture still loads at width 2.
  EXPECT_NE(EntryColor(g.Palette()[200]), RGB(200, 55, 100));
  EXPECT_EQ(g.Width(), 2);
}

TEST(PcxReader, PropertiesRecord) {
  TPCXGraphic g;
  // Fixture 0 is oneBitRaw, a raw 1-bit 10 x 2 picture.
  test::LoadInto(g, Fixtures()[0].file);
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.Width, 10);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.Layout, slIndexed);
  EXPECT_EQ(p.Compression, ctNone);
  EXPECT_EQ(p.XResolution, 72);
  EXPECT_EQ(p.YResolution, 96);
  // Fixture 10 is threeColourPlanesPadded; p is a reference to g's record, so it shows the second
  // load.
  test::LoadInto(g, Fixtures()[10].file);
  EXPECT_EQ(p.Layout, slRGB);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.BitsPerPixel, 24);
}

TEST(PcxReader, RunLengthDataEndingEarlyGivesAnIncompletePicture) {
  // 2 x 3: the first row whole, the second cut inside its run.
  const Bytes file =
      Pcx({.bits = 8, .width = 2, .height = 3, .bytesPerLine = 2, .paletteInfo = 2}, {0xC3, 90});
  // 0xC3, 90 is a run of three 90s, which covers both pixels of row 0 and the first pixel of row
  // 1.
  TPCXGraphic g;
  const test::LoadOutcome outcome = test::LoadInto(g, file);
  ASSERT_FALSE(outcome.raised) << outcome.error;
  EXPECT_TRUE(outcome.Incomplete());
  EXPECT_EQ(g.IncompleteReason(), "the file ends early");
  EXPECT_EQ(g.GetPixel(1, 0), Grey(90));
  EXPECT_EQ(g.GetPixel(0, 1), Grey(90));
  // The rest of the row that was reached is 0, while row 2, never reached, stays white.
  EXPECT_EQ(g.GetPixel(1, 1), Grey(0));
  EXPECT_EQ(g.GetPixel(0, 2), clWhite);
}

TEST(PcxReader, BadFilesRaiseTheirMessagesBeforeAllocating) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // null: the reader stays empty without an error
  };
  // Every case must leave the reader empty. linesTooShort needs 20 bytes per line for 20 pixels at
  // 8 bits but gets 19; rawShort needs 8 raw bytes but gets 7; noWidth stores maximum x 2 against
  // minimum 3, a width of 0; notPcx and the 6-byte file are refused without an error.
  const Case cases[] = {
      {"twoColourPlanes", Pcx({.bits = 8, .planes = 2}, {1, 2}),
       "Invalid color format in PCX file."},
      {"sixteenBits", Pcx({.bits = 16, .bytesPerLine = 2}, {1, 2}),
       "Invalid color format in PCX file."},
      {"twentyFourBitsOnePlane", Pcx({.bits = 24, .bytesPerLine = 3}, {1, 2, 3}),
       "Invalid color format in PCX file."},
      {"linesTooShort", Pcx({.bits = 8, .width = 20, .bytesPerLine = 19}, Bytes(19, 0)),
       "Cannot load image. Invalid or unexpected PCX image format."},
      {"rawShort", Pcx({.encoding = 0, .width = 4, .height = 2, .bytesPerLine = 4}, Bytes(7, 0)),
       "Stream read error in PCX file."},
      // 20000 x 20000 bytes need 12698413 runs of 63 at least.
      {"rleFarTooShort", Pcx({.width = 20000, .height = 20000, .bytesPerLine = 20000}, {0xFF, 0}),
       "Stream read error in PCX file."},
      {"noWidth", Pcx({.width = 0}, {0}),
       "Cannot load image. Invalid or unexpected PCX image format."},
      {"tooLarge", Pcx({.width = 65000, .height = 65000, .bytesPerLine = 65000}, {0}),
       "Image of 65000 x 65000 pixels exceeds the size limit"},
      {"noPlanes", Pcx({.bits = 8, .planes = 0}, {0}), "Invalid color format in PCX file."},
      {"notPcx", Pcx({.manufacturer = 11}, {0}), nullptr},
      {"shorterThanAHeader", Bytes{10, 5, 1, 8, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    TPCXGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, c.file);
    if (c.message) {
      EXPECT_TRUE(outcome.raised) << c.name;
      EXPECT_EQ(outcome.error, c.message) << c.name;
    } else {
      EXPECT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
    }
    EXPECT_TRUE(g.Empty()) << c.name;
  }
}

TEST(PcxReader, SignatureTest) {
  // The default header plus two data bytes; with changes one byte of it.
  const Bytes good = Pcx({}, {0, 0});
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  };
  // Manufacturer 205 is accepted along with 10, while 12, the palette marker, is not; version 4,
  // encoding 2 and a file of the bare 128-byte header are all refused.
  const Case cases[] = {
      {"pcx", good, true},
      {"screenCapture", with(0, 205), true},
      {"paletteMarker", with(0, 12), false},
      {"version4", with(1, 4), false},
      {"encoding2", with(2, 2), false},
      {"headerOnly", Bytes(good.begin(), good.begin() + 128), false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(TPCXGraphic::RecognizesStream(stream), c.expected) << c.name;
    // Recognising must not move the stream.
    EXPECT_EQ(stream.Position(), 0) << c.name;
  }
}

TEST(PcxReader, EveryExtensionLoadsThroughThePicture) {
  // Registers every reader so the picture can choose one by extension.
  RegisterAllFormats();
  // The extensions differ in letters and case; each must pick TPCXGraphic for fixture 1, the
  // 3-pixel 4-bit file.
  for (const char* ext : {"pcx", "PCC", "scr"}) {
    TMemoryStream stream(Fixtures()[1].file);
    TPicture picture;
    picture.LoadFromStream(stream, ext);
    EXPECT_EQ(picture.Graphic()->ClassName(), "TPCXGraphic") << ext;
    EXPECT_EQ(picture.Graphic()->Width(), 3) << ext;
  }
}

TEST(PcxReader, CorpusMatchesPillowOrImageMagick) {
  PINCHPIC_REQUIRE_CORPUS("pcx");
  const std::vector<fs::path> files = test::CorpusFiles("pcx", {.extensions = {".pcx"}});
  // One plane of 24 bits has no bitmap format (and no reference decodes it).
  const std::map<std::string, std::string> refused = {
      {"1plane24bppCompressed.pcx", "Invalid color format in PCX file."},
      {"1plane32bppCompressed.pcx", "Invalid color format in PCX file."},
  };
  // Pillow decodes of all the files, looked up below by full path.
  const auto pillow = test::PillowRgb(files);
  int compared = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    TPCXGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, test::ReadFileBytes(file));
    // Files named in refused must raise exactly that message and are not compared.
    if (auto it = refused.find(name); it != refused.end()) {
      EXPECT_EQ(outcome.error, it->second) << name;
      continue;
    }
    ASSERT_FALSE(outcome.raised) << name << ": " << outcome.error;
    EXPECT_FALSE(outcome.Incomplete()) << name;
    const RgbImage actual = test::RgbOf(g);
    const auto fromPillow = pillow.find(file.string());
    if (fromPillow == pillow.end() || !test::SameRgb(actual, fromPillow->second)) {
      // Pillow reads the bit planes of a row packed without their padding
      // (p_4_planes.pcx); then, and where Pillow has no reader, ImageMagick
      // must agree with us.
      const auto fromMagick = test::MagickRgb(file.string() + "[0]");
      ASSERT_TRUE(fromMagick) << name << ": no reference decoder reads it";
      EXPECT_TRUE(test::SameRgb(actual, *fromMagick)) << name << " differs from both references";
    }
    ++compared;
  }
  // Any other failure stops the test, so every file not refused must have been compared.
  EXPECT_EQ(compared, static_cast<int>(files.size() - refused.size()));
}

// A 16 x 9 picture of `count` colours (at most 16), made by the test, as a PPM.
RgbImage SourcePicture(int count, Bytes& ppm) {
  // The colour at (x, y) is kColours[(x * 3 + y) % count]: with count 4, x = 1 and y = 2 give
  // index 1, white.
  static const TColor kColours[16] = {
      RGB(0, 0, 0),     RGB(255, 255, 255), RGB(200, 30, 40), RGB(10, 180, 90),
      RGB(20, 40, 220), RGB(250, 240, 10),  RGB(128, 0, 128), RGB(0, 128, 128),
      RGB(90, 90, 90),  RGB(170, 170, 170), RGB(255, 128, 0), RGB(0, 255, 255),
      RGB(255, 0, 255), RGB(60, 20, 0),     RGB(0, 60, 20),   RGB(20, 0, 60)};
  std::vector<TColor> colours;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) colours.push_back(kColours[(x * 3 + y) % count]);
  RgbImage image = Pixels(16, 9, colours);
  // A binary PPM header (width 16, height 9, maximum 255) followed by the raw RGB bytes.
  const std::string header = "P6\n16 9\n255\n";
  ppm.assign(header.begin(), header.end());
  ppm.insert(ppm.end(), image.rgb.begin(), image.rgb.end());
  return image;
}

TEST(PcxReader, NetpbmVariantsLoadExactly) {
  PINCHPIC_REQUIRE_TOOL("ppmtopcx");
  test::TempDir dir;
  struct Variant {
    const char* options;
    int colours;
  };
  // The plane variants get 2 to the power of their plane count in colours; the packed ones get 2,
  // 4 and 16, and -8bit and -24bit get 16.
  const Variant variants[] = {
      {"-planes 1", 2}, {"-planes 2", 4}, {"-planes 3", 8}, {"-planes 4", 16}, {"-packed", 2},
      {"-packed", 4},   {"-packed", 16},  {"-8bit", 16},    {"-24bit", 16},
  };
  for (const Variant& v : variants) {
    Bytes ppm;
    const RgbImage expected = SourcePicture(v.colours, ppm);
    test::WriteFileBytes(dir / "source.ppm", ppm);
    const fs::path pcx = dir / "variant.pcx";
    // The paths are quoted for the shell and the tool's error output is discarded; a nonzero exit
    // fails that variant.
    ASSERT_EQ(
        test::RunCommand(std::string("ppmtopcx ") + v.options + " '" +
                         (dir / "source.ppm").string() + "' > '" + pcx.string() + "' 2>/dev/null"),
        0)
        << v.options;
    TPCXGraphic g;
    const test::LoadOutcome outcome = test::LoadInto(g, test::ReadFileBytes(pcx));
    ASSERT_FALSE(outcome.raised) << v.options << ": " << outcome.error;
    EXPECT_TRUE(test::SameRgb(test::RgbOf(g), expected))
        << v.options << ", " << v.colours << " colours";
  }
}

TEST(PcxReader, ImageMagickScreenCaptureLoadsThroughItsExtension) {
  PINCHPIC_REQUIRE_TOOL("convert");
  RegisterAllFormats();
  test::TempDir dir;
  Bytes ppm;
  const RgbImage expected = SourcePicture(16, ppm);
  test::WriteFileBytes(dir / "source.ppm", ppm);
  const fs::path scr = dir / "capture.scr";
  // The pcx: prefix makes convert write PCX despite the .scr name.
  ASSERT_EQ(test::RunCommand("convert '" + (dir / "source.ppm").string() +
                             "' 'pcx:" + scr.string() + "'"),
            0);
  TPicture picture;
  // Loading by file name leaves the choice of reader to the .scr extension.
  picture.LoadFromFile(scr.string());
  auto* g = dynamic_cast<TPCXGraphic*>(picture.Graphic());
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(test::SameRgb(test::RgbOf(*g), expected));
}

TEST(PcxReader, TruncatedFilesEndCleanly) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const FixtureCase& c : Fixtures()) inputs.emplace_back(c.name, c.file);
  // Corpus files with one plane of 24 or 32 bits are left out, as the corpus test expects them to
  // be refused.
  for (const fs::path& file : test::CorpusFiles("pcx", {.extensions = {".pcx"}}))
    if (file.filename().string().find("1plane24") == std::string::npos &&
        file.filename().string().find("1plane32") == std::string::npos)
      inputs.emplace_back(file.filename().string(), test::ReadFileBytes(file));
  // ReaderSweep gets a factory so it can make a fresh TPCXGraphic for its runs.
  for (const auto& [name, bytes] : inputs)
    test::ReaderSweep([] { return std::make_unique<TPCXGraphic>(); }, bytes, name);
}

}  // namespace
}  // namespace pinchpic
