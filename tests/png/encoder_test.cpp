// Writing: the program's own PNG copies (a 24-bit bitmap with the defaults), the
// chunking of the compressed data, filter choice, bitmaps of other formats,
// transparency, write failures, and files written back after loading.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/test_support.h"
#include "platform/streams.h"
#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png_test_util.h"

namespace pinchpic {
namespace {

using pngtest::Bytes;

std::unique_ptr<TBitmap> NoiseBitmap(int width, int height, unsigned seed) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < 3 * width; ++i)
      bitmap->ScanLine(y)[i] = static_cast<std::uint8_t>(random());
  return bitmap;
}

// The rows our copies hold: filter byte 1, then red, green, blue minus the
// previous pixel's, modulo 256.
Bytes SubFilteredRows(TBitmap& bitmap) {
  Bytes out;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    out.push_back(1);
    for (int x = 0; x < bitmap.Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const int channel = 2 - c;  // the bitmap holds blue, green, red
        const int left = x > 0 ? row[3 * (x - 1) + channel] : 0;
        out.push_back(static_cast<std::uint8_t>(row[3 * x + channel] - left));
      }
  }
  return out;
}

Bytes SaveBitmap(TBitmap& bitmap) {
  TPNGObject png;
  png.Assign(&bitmap);
  return pngtest::Save(png);
}

TEST(PngEncoder, OnePixelCopy) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(1, 1);
  bitmap.SetPixel(0, 0, RGB(10, 20, 30));
  const auto chunks = pngtest::ParseChunks(SaveBitmap(bitmap));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, pngtest::IhdrData(1, 1, 8, 2));
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(pngtest::Inflate(chunks[1].data), (Bytes{1, 10, 20, 30}));
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_TRUE(chunks[2].data.empty());
  for (const auto& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
}

TEST(PngEncoder, CopiesAreSubFilteredLevel7InFullSizedChunks) {
  auto bitmap = NoiseBitmap(300, 200, 1);  // about 180 kB compressed: three chunks
  const Bytes file = SaveBitmap(*bitmap);
  const auto chunks = pngtest::ParseChunks(file);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
  EXPECT_EQ(chunks.front().data, pngtest::IhdrData(300, 200, 8, 2));
  for (std::size_t i = 1; i + 2 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_EQ(chunks[i].data.size(), 65535u);
  }
  EXPECT_EQ(chunks[chunks.size() - 2].type, "IDAT");
  EXPECT_EQ(chunks.back().type, "IEND");
  // One zlib stream, byte for byte what zlib makes of the Sub-filtered rows at level 7.
  EXPECT_EQ(pngtest::JoinedData(chunks, "IDAT"), pngtest::Zlib(SubFilteredRows(*bitmap), 7));
}

// Noise rows whose compressed size at level 7 is exactly `target` bytes: the last
// row's noise is cut to tune the size. False when no such bitmap is found.
bool BitmapCompressingTo(std::size_t target, std::unique_ptr<TBitmap>& out) {
  const int width = 100;
  for (unsigned seed = 1; seed < 20; ++seed) {
    for (int height = 200; height < 240; ++height) {
      auto bitmap = NoiseBitmap(width, height, seed);
      const auto noise = NoiseBitmap(width, height, seed);
      auto sizeWithNoiseBytes = [&](int k) {
        std::uint8_t* last = bitmap->ScanLine(height - 1);
        std::memcpy(last, noise->ScanLine(height - 1), 3 * width);
        std::memset(last + k, 0, 3 * width - k);
        return pngtest::Zlib(SubFilteredRows(*bitmap), 7).size();
      };
      if (sizeWithNoiseBytes(0) > target || sizeWithNoiseBytes(3 * width) < target) continue;
      int low = 0, high = 3 * width;  // smallest k whose size reaches the target
      while (low < high) {
        const int mid = (low + high) / 2;
        if (sizeWithNoiseBytes(mid) < target)
          low = mid + 1;
        else
          high = mid;
      }
      // The size is nearly but not strictly monotonic in k: look around the found k.
      for (int k = std::max(0, low - 8); k <= std::min(3 * width, low + 8); ++k) {
        if (sizeWithNoiseBytes(k) == target) {
          out = std::move(bitmap);
          return true;
        }
      }
      break;  // only one height of a seed brackets the target
    }
  }
  return false;
}

TEST(PngEncoder, CompressedDataOf65535And65536Bytes) {
  for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
    std::unique_ptr<TBitmap> bitmap;
    ASSERT_TRUE(BitmapCompressingTo(size, bitmap)) << size;
    std::vector<std::size_t> idatSizes;
    for (const auto& c : pngtest::ParseChunks(SaveBitmap(*bitmap)))
      if (c.type == "IDAT") idatSizes.push_back(c.data.size());
    if (size == 65535)
      EXPECT_EQ(idatSizes, (std::vector<std::size_t>{65535}));
    else
      EXPECT_EQ(idatSizes, (std::vector<std::size_t>{65535, 1}));
  }
}

TEST(PngEncoder, ReferenceToolsAcceptOurCopies) {
  PINCHPIC_REQUIRE_TOOL("pngcheck");
  const std::string python = test::PythonWithPil();
  if (python.empty()) GTEST_SKIP() << "Pillow is not installed";
  auto bitmap = NoiseBitmap(181, 97, 5);
  test::TempDir dir;
  const auto path = dir / "copy.png";
  TPNGObject png;
  png.Assign(bitmap.get());
  png.SaveToFile(path.string());
  EXPECT_EQ(test::RunCommand("pngcheck -q " + pngtest::ShellQuote(path.string())), 0);
  std::string rgb;
  ASSERT_EQ(test::RunCommand(python +
                                 " -c 'import sys; from PIL import Image; "
                                 "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\")"
                                 ".tobytes())' " +
                                 pngtest::ShellQuote(path.string()),
                             &rgb),
            0);
  const auto pixels = pngtest::Pixels(*bitmap);
  ASSERT_EQ(rgb.size(), 3 * pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), pixels[i]) << "pixel " << i;
}

// Filter bytes of every row of an 8-bit indexed image written with the filters.
std::vector<int> FilterBytes(const std::vector<Bytes>& rows, std::uint8_t filters) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    std::memcpy(bitmap.ScanLine(static_cast<int>(y)), rows[y].data(), rows[y].size());
  TPNGObject png;
  png.Assign(&bitmap);
  png.SetRowFilters(filters);
  const Bytes raw =
      pngtest::Inflate(pngtest::JoinedData(pngtest::ParseChunks(pngtest::Save(png)), "IDAT"));
  std::vector<int> out;
  for (std::size_t y = 0; y < rows.size(); ++y) out.push_back(raw[y * (rows[0].size() + 1)]);
  return out;
}

TEST(PngEncoder, FilterChoice) {
  const std::uint8_t all = 0x1F;
  const std::uint8_t subUp = FilterBit(pngFilterSub) | FilterBit(pngFilterUp);
  Bytes ramp(16);
  for (int i = 0; i < 16; ++i) ramp[i] = static_cast<std::uint8_t>(i);
  // Rows of fewer than 3 bytes score 0 everywhere: None.
  EXPECT_EQ(FilterBytes({{5, 9}, {7, 1}}, subUp), (std::vector<int>{0, 0}));
  // A constant first row: every candidate scores the same, the lowest type wins.
  EXPECT_EQ(FilterBytes({Bytes(16, 77)}, all), (std::vector<int>{0}));
  // A ramp: Sub and Paeth are both constant, Sub wins the tie; the same ramp again
  // below is all zeros for Up, which Sub (1, 1, ...) ties with at a lower type.
  EXPECT_EQ(FilterBytes({ramp, ramp}, all), (std::vector<int>{1, 1}));
  EXPECT_EQ(FilterBytes({ramp, ramp}, FilterBit(pngFilterUp) | FilterBit(pngFilterAverage)),
            (std::vector<int>{3, 2}));
  // A single filter is used for every row; none or only None means filter 0.
  EXPECT_EQ(FilterBytes({ramp, ramp}, FilterBit(pngFilterPaeth)), (std::vector<int>{4, 4}));
  EXPECT_EQ(FilterBytes({ramp, ramp}, 0), (std::vector<int>{0, 0}));
  EXPECT_EQ(FilterBytes({ramp, ramp}, FilterBit(pngFilterNone)), (std::vector<int>{0, 0}));
}

TEST(PngEncoder, IndexedBitmapsGetAFullPalette) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetPalette(DefaultPalette());  // 20 colours
  bitmap.SetSize(3, 1);
  std::memcpy(bitmap.ScanLine(0), "\x00\x13\x07", 3);
  const auto chunks = pngtest::ParseChunks(SaveBitmap(bitmap));
  ASSERT_EQ(chunks[1].type, "PLTE");
  ASSERT_EQ(chunks[1].data.size(), 768u);
  EXPECT_EQ(Bytes(chunks[1].data.begin() + 21, chunks[1].data.begin() + 24),
            (Bytes{192, 192, 192}));
  EXPECT_EQ(Bytes(chunks[1].data.begin() + 57, chunks[1].data.begin() + 60),
            (Bytes{255, 255, 255}));
  EXPECT_EQ(Bytes(chunks[1].data.begin() + 60, chunks[1].data.end()), Bytes(708, 0));
  TPNGObject png;
  pngtest::Load(png, SaveBitmap(bitmap));
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(png)),
            (std::vector<TColor>{0x000000, 0xFFFFFF, 0xC0C0C0}));
}

TEST(PngEncoder, OtherBitmapFormatsBecomeRgb) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(2, 1);
  bitmap.SetPixel(0, 0, RGB(1, 2, 3));
  bitmap.SetPixel(1, 0, RGB(250, 251, 252));
  bitmap.ScanLine(0)[3] = 99;  // the fourth byte is dropped
  TPNGObject png;
  pngtest::Load(png, SaveBitmap(bitmap));
  EXPECT_EQ(png.HeaderChunk().ColorType(), 2);
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(png)),
            (std::vector<TColor>{RGB(1, 2, 3), RGB(250, 251, 252)}));
}

TEST(PngEncoder, TransparentBitmapsGetATransparencyChunk) {
  {  // RGB: the key samples
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(2, 1);
    bitmap.SetPixel(0, 0, RGB(9, 8, 7));
    bitmap.SetTransparent(true);
    bitmap.SetTransparentColor(RGB(9, 8, 7));
    const auto chunks = pngtest::ParseChunks(SaveBitmap(bitmap));
    ASSERT_EQ(chunks[1].type, "tRNS");
    EXPECT_EQ(chunks[1].data, (Bytes{0, 9, 0, 8, 0, 7}));
    EXPECT_EQ(chunks[2].type, "IDAT");
  }
  TBitmap indexed;
  indexed.SetPixelFormat(pf4bit);  // the VGA palette; entry 9 is red
  indexed.SetSize(2, 1);
  indexed.SetTransparent(true);
  indexed.SetTransparentColor(RGB(255, 0, 0));
  auto chunks = pngtest::ParseChunks(SaveBitmap(indexed));
  ASSERT_EQ(chunks[1].type, "PLTE");
  ASSERT_EQ(chunks[2].type, "tRNS");
  EXPECT_EQ(chunks[2].data, (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(chunks[3].type, "IDAT");
  // A key colour the palette does not have makes nothing transparent.
  indexed.SetTransparentColor(RGB(1, 2, 3));
  chunks = pngtest::ParseChunks(SaveBitmap(indexed));
  for (const auto& c : chunks) EXPECT_NE(c.type, "tRNS");
}

// Accepts `room` bytes, then fails every write.
class FailingStream : public TStream {
 public:
  explicit FailingStream(std::int64_t room) : m_room(room) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    const std::int64_t put = std::min(count, m_room);
    m_room -= put;
    return put;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

 private:
  std::int64_t m_room;
};

TEST(PngEncoder, WriteFailuresAreReported) {
  auto bitmap = NoiseBitmap(200, 200, 9);
  TPNGObject png;
  png.Assign(bitmap.get());
  for (std::int64_t room : {0, 12, 40, 70000, 120000}) {
    FailingStream stream(room);
    EXPECT_THROW(png.SaveToStream(stream), EWriteError) << room;
  }
}

TEST(PngEncoder, LoadedFilesAreWrittenBackWithTheSamePixels) {
  PINCHPIC_REQUIRE_CORPUS("png");
  const bool pngcheck = test::HaveTool("pngcheck");
  test::TempDir dir;
  // Files without a gAMA chunk: writing maps through EncodeGamma, which is not the
  // exact inverse of DecodeGamma.
  for (const char* name :
       {"basn0g01", "basn0g02", "basi0g04", "basn0g16", "basi2c16", "basn3p02", "basi3p08",
        "basi4a16", "basn6a16", "tbbn3p08", "tbwn0g16", "s35i3p04"}) {
    SCOPED_TRACE(name);
    TPNGObject png;
    png.LoadFromFile((test::CorpusDir() / "png" / (std::string(name) + ".png")).string());
    const auto before = pngtest::Pixels(*pngtest::WorkingBitmap(png));
    const auto path = dir / (std::string(name) + ".png");
    png.SaveToFile(path.string());
    if (pngcheck) {
      EXPECT_EQ(test::RunCommand("pngcheck -q " + pngtest::ShellQuote(path.string())), 0);
    }
    TPNGObject again;
    again.LoadFromFile(path.string());
    EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(again)), before);
  }
}

}  // namespace
}  // namespace pinchpic
