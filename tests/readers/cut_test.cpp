#include "readers/formats/cut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "readers/picture_load.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

void PutU16(Bytes& out, std::size_t at, unsigned v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One packed row: its byte count, packets (bit 7 set: the next byte n times;
// clear: n bytes copied), and the ending zero.
Bytes PackRow(const Bytes& row) {
  Bytes packets;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 127 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      packets.insert(packets.end(), {std::uint8_t(0x80 | run), row[i]});
      i += run;
      continue;
    }
    std::size_t j = i;
    while (j < row.size() && j - i < 127 && !(j + 1 < row.size() && row[j] == row[j + 1])) ++j;
    packets.push_back(static_cast<std::uint8_t>(j - i));
    packets.insert(packets.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
                   row.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  packets.push_back(0);
  Bytes out(2);
  PutU16(out, 0, static_cast<unsigned>(packets.size()));
  out.insert(out.end(), packets.begin(), packets.end());
  return out;
}

// Width, height, two reserved bytes, then the packed rows, top first.
Bytes WriteCut(int width, const std::vector<Bytes>& rows) {
  Bytes f(6, 0);
  PutU16(f, 0, static_cast<unsigned>(width));
  PutU16(f, 2, static_cast<unsigned>(rows.size()));
  for (const Bytes& row : rows) {
    const Bytes packed = PackRow(row);
    f.insert(f.end(), packed.begin(), packed.end());
  }
  return f;
}

// A palette file: 512-byte blocks, entry count - 1 at 12 (maximum levels 255
// after it), entries of three 16-bit values from 40; an entry never starts
// past offset 506 of a block but at the next block's start. highBytes sets
// the high byte of every red value, which readers ignore.
Bytes WritePal(const std::vector<TPaletteEntry>& entries, unsigned declared = 0,
               bool highBytes = false) {
  Bytes f(512, 0);
  f[0] = 'A', f[1] = 'H';
  PutU16(f, 12, (declared ? declared : static_cast<unsigned>(entries.size())) - 1);
  PutU16(f, 14, 255), PutU16(f, 16, 255), PutU16(f, 18, 255);
  std::size_t at = 40;
  for (const TPaletteEntry& e : entries) {
    if (at % 512 > 506) at += 512 - at % 512;
    if (at + 6 > f.size()) f.resize(f.size() + 512, 0);
    PutU16(f, at, e.peRed | (highBytes ? 0x300u : 0u));
    PutU16(f, at + 2, e.peGreen), PutU16(f, at + 4, e.peBlue);
    at += 6;
  }
  return f;
}

std::vector<TPaletteEntry> TestEntries(int count) {
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({std::uint8_t(i * 3 + 1), std::uint8_t(255 - i), std::uint8_t(i * 101), 0});
  return entries;
}

const std::vector<Bytes> kRows = {
    {1, 1, 1, 2, 3, 250, 250}, {0, 1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9, 9}};

Bytes ExpectedRgb(const std::vector<Bytes>& rows, const std::vector<TPaletteEntry>& palette) {
  Bytes rgb;
  for (const Bytes& row : rows)
    for (const std::uint8_t index : row) {
      const TPaletteEntry e = index < palette.size() ? palette[index] : TPaletteEntry{};
      rgb.insert(rgb.end(), {e.peRed, e.peGreen, e.peBlue});
    }
  return rgb;
}

std::vector<TPaletteEntry> GrayEntries() {
  std::vector<TPaletteEntry> gray;
  for (int i = 0; i < 256; ++i)
    gray.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  return gray;
}

TEST(CUTReader, PaletteFileBesideTheImageInAnyLetterCase) {
  test::TempDir dir;
  const auto entries = TestEntries(251);
  test::WriteFileBytes(dir / "Venus.CUT", WriteCut(7, kRows));
  test::WriteFileBytes(dir / "venus.PAL", WritePal(entries));
  {
    const auto result = test::LoadPictureFile(dir / "Venus.CUT");
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_EQ(result.graphic->ClassName(), "TCUTGraphic");
    EXPECT_EQ(result.Bitmap().PixelFormat(), pf8bit);
    EXPECT_FALSE(result.graphic->Incomplete());
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.image.rgb, ExpectedRgb(kRows, entries));
  }
  // The exact spelling wins over other spellings.
  const auto exact = TestEntries(256);
  test::WriteFileBytes(dir / "Venus.pal", WritePal({exact.rbegin(), exact.rend()}));
  EXPECT_EQ(test::LoadPictureFile(dir / "Venus.CUT").image.rgb,
            ExpectedRgb(kRows, {exact.rbegin(), exact.rend()}));
  // A folder is no palette file.
  fs::remove(dir / "Venus.pal");
  fs::create_directory(dir / "Venus.pal");
  EXPECT_EQ(test::LoadPictureFile(dir / "Venus.CUT").image.rgb, ExpectedRgb(kRows, entries));
}

TEST(CUTReader, WithoutAPaletteFileTheRampIsGrey) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "a.cut", WriteCut(7, kRows));
  test::WriteFileBytes(dir / "b.pal", WritePal(TestEntries(256)));  // another image's
  const auto fromFile = test::LoadPictureFile(dir / "a.cut");
  ASSERT_TRUE(fromFile.graphic) << fromFile.error;
  EXPECT_EQ(fromFile.image.rgb, ExpectedRgb(kRows, GrayEntries()));
  EXPECT_EQ(fromFile.Bitmap().Palette(), GrayEntries());
  // A stream has no file beside it.
  test::WriteFileBytes(dir / "a.pal", WritePal(TestEntries(256)));
  const auto fromStream = test::LoadPicture(WriteCut(7, kRows), "cut");
  ASSERT_TRUE(fromStream.graphic) << fromStream.error;
  EXPECT_EQ(fromStream.image.rgb, ExpectedRgb(kRows, GrayEntries()));
}

TEST(CUTReader, PaletteFilesAcrossBlocksAndDamaged) {
  const auto entries = TestEntries(256);
  const Bytes full = WritePal(entries, 0, true);
  ASSERT_EQ(full.size(), 2048u);  // 78 + 85 + 85 + 8 entries
  bool complete = false;
  TPalette palette = TCUTGraphic::ParsePalette(full, complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(palette, TPalette(entries.begin(), entries.end()));

  // A count above 256 reads 256 entries.
  palette = TCUTGraphic::ParsePalette(WritePal(entries, 1000), complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(palette, TPalette(entries.begin(), entries.end()));

  // A file that ends inside the second block: the entries after the cut are black.
  palette = TCUTGraphic::ParsePalette(Bytes(full.begin(), full.begin() + 600), complete);
  EXPECT_FALSE(complete);
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_EQ(palette[91], entries[91]);  // 512 + 13 x 6 .. + 6 <= 600
  EXPECT_EQ(palette[92], TPaletteEntry{});
  EXPECT_EQ(palette[255], TPaletteEntry{});

  // Too short for the count.
  EXPECT_TRUE(TCUTGraphic::ParsePalette(Bytes(13, 0), complete).empty());

  // Loaded from files: a damaged palette file gives a warning, not an error.
  test::TempDir dir;
  test::WriteFileBytes(dir / "x.cut", WriteCut(7, kRows));
  test::WriteFileBytes(dir / "x.pal", Bytes(full.begin(), full.begin() + 600));
  auto result = test::LoadPictureFile(dir / "x.cut");
  ASSERT_TRUE(result.graphic) << result.error;
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{
                "The palette file \"x.pal\" ends early; its missing colours are black."});
  EXPECT_EQ(result.image.rgb,
            ExpectedRgb(kRows, std::vector<TPaletteEntry>(palette.begin(), palette.end())));
  test::WriteFileBytes(dir / "x.pal", Bytes(10, 0));
  result = test::LoadPictureFile(dir / "x.cut");
  ASSERT_TRUE(result.graphic) << result.error;
  EXPECT_EQ(result.warnings, std::vector<std::string>{"The palette file \"x.pal\" cannot be read; "
                                                      "the picture is shown in grey."});
  EXPECT_EQ(result.image.rgb, ExpectedRgb(kRows, GrayEntries()));
}

// ImageMagick reads the palette file beside a Dr. Halo image too.
TEST(CUTReader, GeneratedImagesWithPalettesMatchImageMagick) {
  PINCHPIC_REQUIRE_TOOL("convert");
  test::TempDir dir;
  std::vector<Bytes> rows;
  for (int y = 0; y < 9; ++y) {
    Bytes row;
    for (int x = 0; x < 300; ++x)
      row.push_back(static_cast<std::uint8_t>(x < 140 ? y * 29 : (x * 7 + y * 13) % 256));
    rows.push_back(row);
  }
  for (const int count : {20, 78, 79, 164, 256}) {
    SCOPED_TRACE(count);
    const auto entries = TestEntries(count);
    test::WriteFileBytes(dir / "m.cut", WriteCut(300, rows));
    test::WriteFileBytes(dir / "m.pal", WritePal(entries));
    const auto result = test::LoadPictureFile(dir / "m.cut");
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_EQ(result.image.rgb, ExpectedRgb(rows, entries));
    if (count == 256) {  // ImageMagick paints indices past the palette differently
      const auto magick = test::MagickRgb("cut:" + (dir / "m.cut").string());
      ASSERT_TRUE(magick);
      EXPECT_TRUE(test::SameRgb(result.image, *magick));
    }
  }
}

// The corpus files have no palette files: grey, compared with ImageMagick.
TEST(CUTReader, CorpusMatchesImageMagick) {
  PINCHPIC_REQUIRE_CORPUS("cut");
  PINCHPIC_REQUIRE_TOOL("convert");
  int compared = 0;
  for (const char* name : {"TRU256.CUT", "VENUS.CUT"}) {
    SCOPED_TRACE(name);
    const fs::path file = test::CorpusDir() / "cut" / name;
    const auto result = test::LoadPictureFile(file);
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_FALSE(result.graphic->Incomplete());
    const auto magick = test::MagickRgb("cut:" + file.string());
    ASSERT_TRUE(magick);
    EXPECT_TRUE(test::SameRgb(result.image, *magick));
    ++compared;
  }
  EXPECT_EQ(compared, 2);
}

TEST(CUTReader, DamagedRowsAreClippedAndMissingRowsMarkThePicture) {
  // A run of 127 in a 4-pixel row, then a copy of 3 with one byte left: the
  // first row is cut at its end and the decoder still finds the second row.
  Bytes f(6, 0);
  PutU16(f, 0, 4);
  PutU16(f, 2, 3);
  f.insert(f.end(), {4, 0, 0x80 | 127, 7, 0});     // row 0
  f.insert(f.end(), {6, 0, 2, 1, 2, 0x82, 3, 0});  // row 1: 1 2 3 3
  f.insert(f.end(), {9, 0, 3, 5});                 // row 2: ends early
  const auto result = test::LoadPicture(f, "cut");
  ASSERT_TRUE(result.graphic) << result.error;
  EXPECT_TRUE(result.graphic->Incomplete());
  EXPECT_EQ(result.graphic->IncompleteReason(), "the file ends early");
  const TBitmap& bitmap = result.Bitmap();
  EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 4), (Bytes{7, 7, 7, 7}));
  EXPECT_EQ(Bytes(bitmap.ScanLine(1), bitmap.ScanLine(1) + 4), (Bytes{1, 2, 3, 3}));
  // What the last row got; the rest stays white (index 255 of the grey ramp).
  EXPECT_EQ(Bytes(bitmap.ScanLine(2), bitmap.ScanLine(2) + 4), (Bytes{5, 255, 255, 255}));

  // A last literal byte of zero is taken for the row's end only when the
  // row's count is met: whole, and cut after that byte.
  const Bytes whole = WriteCut(3, {{4, 4, 0}});
  ASSERT_EQ(whole.back(), 0);
  EXPECT_FALSE(test::LoadPicture(whole, "cut").graphic->Incomplete());
  const auto cut = test::LoadPicture(Bytes(whole.begin(), whole.end() - 1), "cut");
  ASSERT_EQ(cut.error, "");
  EXPECT_TRUE(cut.graphic->Incomplete());
}

TEST(CUTReader, BadHeadersAndLimits) {
  const std::string invalid = "Cannot load image. Invalid or unexpected Dr. Halo image format.";
  Bytes huge(6, 0);
  PutU16(huge, 0, 65535);
  PutU16(huge, 2, 65535);
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"empty", {}, invalid},
      {"width only", {5, 0}, invalid},
      {"zero width", {0, 0, 3, 0, 0, 0}, invalid},
      {"above the pixel limit", huge, "Image of 65535 x 65535 pixels exceeds the size limit"},
  };
  for (const auto& c : cases) {
    const auto result = test::LoadPicture(c.file, "cut");
    EXPECT_EQ(result.graphic ? "no error" : result.error, c.message) << c.what;
  }
  TMemoryStream stream(WriteCut(7, kRows));
  EXPECT_FALSE(TCUTGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);
}

TEST(CUTReader, PaletteFileNameComesFromTheImageNameOnly) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  test::WriteFileBytes(dir / "sub" / "a.b.PAL", Bytes(1));
  test::WriteFileBytes(dir / "a.pal", Bytes(1));  // beside the folder, not the image
  test::WriteFileBytes(dir / "sub" / "noext.pal", Bytes(1));
  EXPECT_EQ(TCUTGraphic::FindPaletteFile((dir / "sub" / "a.b.cut").string()),
            (dir / "sub" / "a.b.PAL").string());
  EXPECT_EQ(TCUTGraphic::FindPaletteFile((dir / "sub" / "a.cut").string()), "");
  EXPECT_EQ(TCUTGraphic::FindPaletteFile((dir / "sub" / "noext").string()),
            (dir / "sub" / "noext.pal").string());
  EXPECT_EQ(TCUTGraphic::FindPaletteFile((dir / "missing" / "x.cut").string()), "");
}

TEST(CUTReader, EveryTruncationEndsCleanly) {
  const Bytes small = WriteCut(7, kRows);
  auto counts = test::RegistrySweep(small, "cut", test::kEveryLength);
  // Up to the height's first byte (which holds the whole height) there is no size.
  EXPECT_EQ(counts.refused, 3);
  EXPECT_EQ(counts.incomplete, counts.cuts - 3);
  PINCHPIC_REQUIRE_CORPUS("cut");
  int files = 0;
  for (const fs::path& path : test::CorpusFiles("cut")) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = test::ReadFileBytes(path);
    counts = test::RegistrySweep(file, "cut");
    EXPECT_LE(counts.refused, 3);  // cuts inside the size
    EXPECT_EQ(counts.incomplete, counts.cuts - counts.refused);
    ++files;
  }
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace pinchpic
