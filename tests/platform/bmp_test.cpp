#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/hostile_files.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> RgbOf(TBitmap& bitmap) {
  std::vector<std::uint8_t> out;
  std::vector<TColor> row(static_cast<size_t>(bitmap.Width()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    bitmap.ReadRowColors(y, row.data());
    for (TColor c : row) out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  }
  return out;
}

// Where tests/tools/pillow_rgb.py puts its rendering of source.
fs::path ReferenceFor(const fs::path& dir, const fs::path& source) {
  std::string name = source.string();
  std::replace(name.begin(), name.end(), '/', '_');
  return dir / (name + ".rgb");
}

// Reads "<w> <h>\n" + RGB bytes written by tests/tools/pillow_rgb.py.
bool ReadReference(const fs::path& file, int& w, int& h, std::vector<std::uint8_t>& rgb) {
  if (!fs::exists(file)) return false;
  auto bytes = test::ReadFileBytes(file);
  auto nl = std::find(bytes.begin(), bytes.end(), '\n');
  std::string header(bytes.begin(), nl);
  if (std::sscanf(header.c_str(), "%d %d", &w, &h) != 2) return false;
  rgb.assign(nl + 1, bytes.end());
  return true;
}

// Files where the reference renders something our reader deliberately does not:
// embedded JPEG/PNG data and alpha that a bitmap of this system ignores.
const std::set<std::string> kNotComparable = {
    "rgb24jpeg.bmp", "rgb24png.bmp",    "rgba32.bmp",        "rgba32abf.bmp",
    "rgba32h56.bmp", "rgba16-4444.bmp", "rgb32fakealpha.bmp"};

TEST(BmpReader, CorpusFilesMatchPillowPixelForPixel) {
  PINCHPIC_REQUIRE_CORPUS("bmp");
  PINCHPIC_REQUIRE_PIL();
  std::vector<fs::path> files;
  for (const char* sub : {"", "g", "q"})
    for (const auto& entry : fs::directory_iterator(test::CorpusDir() / "bmp" / sub))
      if (entry.path().extension() == ".bmp") files.push_back(entry.path());
  test::TempDir out;
  std::string command = test::PythonWithPil() + " '" +
                        (test::DataDir() / "../tools/pillow_rgb.py").string() + "' '" +
                        out.path().string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  ASSERT_EQ(test::RunCommand(command + " 2>/dev/null"), 0);

  int compared = 0;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    int w = 0, h = 0;
    std::vector<std::uint8_t> expected;
    if (kNotComparable.count(name) ||
        !ReadReference(ReferenceFor(out.path(), file), w, h, expected))
      continue;
    TBitmap bitmap;
    try {
      bitmap.LoadFromFile(file.string());
    } catch (const Exception& e) {
      ADD_FAILURE() << name << ": " << e.Message();
      continue;
    }
    ASSERT_EQ(bitmap.Width(), w) << name;
    ASSERT_EQ(bitmap.Height(), h) << name;
    const auto actual = RgbOf(bitmap);
    if (actual != expected) {
      // The two references disagree on some variants (Pillow does not replicate the
      // top bits of 5- and 6-bit channels, and renders RLE4 differently); then
      // ImageMagick must agree with us.
      const auto raw = out / (name + ".im.rgb");
      const bool haveMagick =
          test::RunCommand("convert '" + file.string() + "' -depth 8 'rgb:" + raw.string() +
                           "' 2>/dev/null") == 0;
      EXPECT_TRUE(haveMagick && test::ReadFileBytes(raw) == actual)
          << name << " differs from both Pillow and ImageMagick";
    }
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

TEST(BmpReader, DamagedFilesFailCleanly) {
  PINCHPIC_REQUIRE_CORPUS("bmp/b");
  for (const auto& entry : fs::directory_iterator(test::CorpusDir() / "bmp" / "b")) {
    TBitmap bitmap;
    try {
      bitmap.LoadFromFile(entry.path().string());
      // Some damaged files are still readable; then the picture must be whole.
      EXPECT_GT(bitmap.Width(), 0) << entry.path();
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty());
    }
  }
}

TEST(BmpReader, TruncatedAndHostileHeadersRaiseTheBitmapError) {
  // 1 x 1, 24 bits, pixels missing.
  std::vector<std::uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                    0,   0,   0, 1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 24, 0};
  file.resize(54, 0);
  TMemoryStream truncated(file);
  TBitmap bitmap;
  try {
    bitmap.LoadFromStream(truncated);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Bitmap image is not valid");
  }
  // A huge declared size must be refused before anything is allocated.
  file[18] = 0xFF, file[19] = 0xFF, file[20] = 0xFF, file[21] = 0x7F;
  file[22] = 0xFF, file[23] = 0xFF, file[24] = 0xFF, file[25] = 0x7F;
  TMemoryStream huge(file);
  EXPECT_THROW(bitmap.LoadFromStream(huge), EInvalidGraphic);
}

// Run-length data can end a picture at once ("end of bitmap"), so a header
// may claim any size over a few bytes. Pictures larger than the data could
// fill with its densest runs (255 pixels for two bytes) are refused before
// anything is allocated, beyond 2^24 pixels, which stay cheap.
TEST(BmpReader, RunLengthPicturesLargerThanTheirDataAreRefused) {
  using test::hostile::Rle8Bmp;
  struct Case {
    std::uint32_t width, height;
    test::hostile::Bytes data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {23170, 23170, {0, 1}, "Image of 23170 x 23170 pixels cannot come from 2 bytes of data"},
      {2,
       33554432,
       {2, 1, 0, 0, 0, 1},
       "Image of 2 x 33554432 pixels cannot come from 6 bytes of data"},
      {4096, 4096, {0, 1}, ""},  // 2^24 pixels: let through
  };
  for (const Case& c : cases) {
    TMemoryStream stream(Rle8Bmp(c.width, c.height, 2, c.data));
    TBitmap bitmap;
    std::string error;
    try {
      bitmap.LoadFromStream(stream);
    } catch (const EInvalidGraphic& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.width << " x " << c.height;
    if (c.error.empty()) {
      EXPECT_EQ(bitmap.Width(), static_cast<int>(c.width));
      EXPECT_EQ(bitmap.ScanLine(0)[0], 0) << "pixels the data does not reach are index 0";
    }
  }
}

// Time grows with the number of records, not faster (the benchmark times it).
TEST(BmpReader, HundredThousandRunLengthRecordsDecodeInPlace) {
  TMemoryStream stream(test::hostile::Rle8BmpOfRecords(100000));
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  ASSERT_EQ(bitmap.Width(), 1000);
  ASSERT_EQ(bitmap.Height(), 100);
  // Record i is pixel i (bottom-up rows) with index i mod 4.
  for (int i : {0, 1, 999, 1000, 54321, 99999}) {
    const int x = i % 1000, y = 99 - i / 1000;
    EXPECT_EQ(bitmap.ScanLine(y)[x], i % 4) << i;
  }
}

TEST(BmpWriter, WritesA24BitBottomUpFileThatPillowReadsBack) {
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  bitmap.SetPixel(0, 0, RGB(255, 0, 0));
  bitmap.SetPixel(1, 0, RGB(0, 255, 0));
  bitmap.SetPixel(2, 1, RGB(1, 2, 3));
  test::TempDir dir;
  const auto path = dir / "out.bmp";
  bitmap.SaveToFile(path.string());
  const auto bytes = test::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 54u + 2 * 12);
  EXPECT_EQ(bytes[10], 54);                     // pixel offset
  EXPECT_EQ(bytes[14], 40);                     // info header
  EXPECT_EQ(bytes[28], 24);                     // bits per pixel
  EXPECT_EQ(bytes[38] | bytes[39] << 8, 3780);  // 96 dpi
  // The bottom row comes first: pixel (2, 1) is bytes 54 + 6..8 as blue, green, red.
  EXPECT_EQ(bytes[60], 3);
  EXPECT_EQ(bytes[62], 1);

  TBitmap back;
  back.LoadFromFile(path.string());
  EXPECT_EQ(RgbOf(back), RgbOf(bitmap));

  PINCHPIC_REQUIRE_PIL();
  ASSERT_EQ(test::RunCommand(test::PythonWithPil() + " '" +
                             (test::DataDir() / "../tools/pillow_rgb.py").string() + "' '" +
                             dir.path().string() + "' '" + path.string() + "'"),
            0);
  int w, h;
  std::vector<std::uint8_t> reference;
  ASSERT_TRUE(ReadReference(ReferenceFor(dir.path(), path), w, h, reference));
  EXPECT_EQ(reference, RgbOf(bitmap));
}

}  // namespace
}  // namespace pinchpic
