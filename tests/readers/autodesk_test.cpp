/*
 * Tests the Autodesk cel reader against files built here and in the corpus. WriteCel lays out a
 * header, a 256-entry six-bit palette and the pixel indices, and TestPalette supplies palette
 * values that differ from entry to entry. ExpectedRgb derives the expected picture from the file's
 * own bytes. The file's loads are checked under three extensions, along with the error message for
 * each malformed variant, the signature test on header fields, and that every cut-short file is
 * refused.
 */
#include "readers/formats/autodesk.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/streams.h"
#include "readers/picture_load.h"

namespace pinchpic {
namespace {

using test::Bytes;

// Little endian, low byte first; bits of v above the lowest 16 are dropped.
void PutU16(Bytes& out, std::size_t at, unsigned v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The layout of a cel: 32-byte header (9119h, width, height, x, y, 8 bits,
// no compression, image size, 16 reserved bytes), 256 six-bit RGB entries,
// width x height indices, top row first.
Bytes WriteCel(int width, int height, const Bytes& palette, const Bytes& pixels) {
  // Zero-filled, so the reserved bytes and any field not set below stay 0.
  Bytes f(32 + palette.size() + pixels.size(), 0);
  PutU16(f, 0, 0x9119);
  PutU16(f, 2, static_cast<unsigned>(width));
  PutU16(f, 4, static_cast<unsigned>(height));
  PutU16(f, 6, 12);  // position, not used
  PutU16(f, 8, 34);
  f[10] = 8;
  // The pixel count is split into a low word at 12 and a high word at 14: 5 x 3 gives 15 and 0.
  const unsigned size = static_cast<unsigned>(width * height);
  PutU16(f, 12, size & 0xFFFF);
  PutU16(f, 14, size >> 16);
  std::copy(palette.begin(), palette.end(), f.begin() + 32);
  std::copy(pixels.begin(), pixels.end(),
            f.begin() + 32 + static_cast<std::ptrdiff_t>(palette.size()));
  return f;
}

Bytes TestPalette() {
  Bytes palette;
  for (int i = 0; i < 256; ++i)
    palette.insert(palette.end(),
                   {std::uint8_t(i % 64), std::uint8_t(i * 7 % 64), std::uint8_t(63 - i % 64)});
  // Entry 1 is set to 63, 0, 32, so times 4 it reads 252, 0, 128, which the first test checks in
  // the palette and at pixel (0, 0).
  palette[3] = 63, palette[4] = 0, palette[5] = 32;  // entry 1
  return palette;
}

// The picture a cel's bytes describe: each pixel's palette entry times 4.
Bytes ExpectedRgb(const Bytes& file, int width, int height) {
  Bytes rgb;
  for (int i = 0; i < width * height; ++i) {
    // Pixel indices start at 800, the 32-byte header plus 768 palette bytes, so this assumes a
    // full 256-entry palette. Entry n sits at 32 + 3n.
    const std::size_t entry = 32 + 3 * std::size_t{file[800 + i]};
    // A shift of 2 maps the six-bit maximum 63 to 252, not 255.
    for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(file[entry + c] << 2));
  }
  return rgb;
}

TEST(AutodeskReader, CelAndPicLoadTopRowFirstWithTheirPalette) {
  const int width = 5, height = 3;  // rows padded in the bitmap
  Bytes pixels;
  // The uint8_t cast wraps the indices modulo 256: i = 14 gives 519, stored as 7.
  for (int i = 0; i < width * height; ++i) pixels.push_back(std::uint8_t(i * 37 + 1));
  // Pixel 0 uses entry 1, the one set by hand in TestPalette.
  pixels[0] = 1;
  const Bytes file = WriteCel(width, height, TestPalette(), pixels);
  for (const char* extension : {"cel", "pic", "PIC"}) {
    SCOPED_TRACE(extension);
    const auto result = test::LoadPicture(file, extension);
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_EQ(result.graphic->ClassName(), "TAutodeskGraphic");
    TBitmap& bitmap = result.Bitmap();
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.Palette().size(), 256u);
    EXPECT_EQ(bitmap.Palette()[1], (TPaletteEntry{252, 0, 128, 0}));
    EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(252, 0, 128));
    EXPECT_EQ(test::RgbOf(bitmap).rgb, ExpectedRgb(file, width, height));
  }
}

// No reference decoder reads cels; the corpus is checked against the layout.
TEST(AutodeskReader, CorpusCelsLoadAsTheirBytesSay) {
  PINCHPIC_REQUIRE_CORPUS("cel");
  const struct {
    const char* name;
    int width, height;
  } files[] = {{"CRSHAIR.CEL", 314, 146}, {"ZOUT.CEL", 6, 5}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto path = test::CorpusDir() / "cel" / f.name;
    const auto result = test::LoadPictureFile(path);
    ASSERT_TRUE(result.graphic) << result.error;
    ASSERT_EQ(result.graphic->Width(), f.width);
    ASSERT_EQ(result.graphic->Height(), f.height);
    // Expected colours come from the corpus file's own header layout, with no second decoder.
    EXPECT_EQ(result.image.rgb, ExpectedRgb(test::ReadFileBytes(path), f.width, f.height));
  }
}

TEST(AutodeskReader, BadFilesRaiseTheirMessages) {
  // A 4 x 2 cel of index 3: 32 + 768 + 8 = 808 bytes.
  const Bytes good = WriteCel(4, 2, TestPalette(), Bytes(8, 3));
  auto withSize = [&](unsigned width, unsigned height) {
    Bytes f = good;
    PutU16(f, 2, width);
    PutU16(f, 4, height);
    return f;
  };
  const std::string invalid = "Cannot load image. Invalid or unexpected Autodesk image format.";
  const std::string missing = "Stream read error in Autodesk file.";
  Bytes wrongMagic = good;
  // The magic's high byte changes from 91h to 92h.
  wrongMagic[1] = 0x92;
  // A 500-byte file ends inside the palette. At 16000 x 16000 the size is within the limit, but
  // the pixels are missing. At 65535 x 65535 the limit is exceeded, and the message names both
  // dimensions.
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"wrong magic", wrongMagic, invalid},
      {"empty file", {}, invalid},
      {"only the magic", Bytes(good.begin(), good.begin() + 2), invalid},
      {"zero height", withSize(4, 0), invalid},
      {"a pixel missing", Bytes(good.begin(), good.end() - 1), missing},
      {"palette cut short", Bytes(good.begin(), good.begin() + 500), missing},
      {"more pixels than the file holds", withSize(16000, 16000), missing},
      {"above the pixel limit", withSize(65535, 65535),
       "Image of 65535 x 65535 pixels exceeds the size limit"},
  };
  for (const auto& c : cases) {
    const auto result = test::LoadPicture(c.file, "cel");
    // A load that succeeds is compared as "no error", so the failure shows which case passed
    // unexpectedly.
    EXPECT_EQ(result.graphic ? "no error" : result.error, c.message) << c.what;
  }
}

TEST(AutodeskReader, SignatureTest) {
  const Bytes good = WriteCel(2, 2, TestPalette(), Bytes(4, 0));
  auto recognizes = [](Bytes f) {
    TMemoryStream stream(std::move(f));
    return TAutodeskGraphic::RecognizesStream(stream);
  };
  EXPECT_TRUE(recognizes(good));
  Bytes f = good;
  f[10] = 4;  // bits per pixel
  EXPECT_FALSE(recognizes(f));
  f = good;
  f[11] = 1;  // compression
  EXPECT_FALSE(recognizes(f));
  // A header alone, with no palette or pixels, is not recognized.
  EXPECT_FALSE(recognizes(Bytes(good.begin(), good.begin() + 32)));
}

TEST(AutodeskReader, EveryTruncationEndsCleanly) {
  // 32 + 768 + 6 = 806 bytes.
  const Bytes small = WriteCel(3, 2, TestPalette(), Bytes{1, 2, 3, 4, 5, 6});
  const auto counts = test::RegistrySweep(small, "cel", test::kEveryLength);
  // The pixels must all be there: every prefix is refused.
  EXPECT_EQ(counts.refused, counts.cuts);
  // One cut for each shorter length, 0 to 805, all refused.
  EXPECT_EQ(counts.cuts, static_cast<int>(small.size()));
  PINCHPIC_REQUIRE_CORPUS("cel");
  int files = 0;
  for (const auto& path : test::CorpusFiles("cel")) {
    const Bytes file = test::ReadFileBytes(path);
    const auto corpusCounts = test::RegistrySweep(file, "cel");
    EXPECT_EQ(corpusCounts.refused, corpusCounts.cuts) << path;
    ++files;
  }
  // Without this count, a corpus that lost a file would still pass, with fewer checks.
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace pinchpic
