// Decoding image data: data spread over several IDAT chunks, data that ends early
// or is damaged, sample conversions, and assignment to a bitmap with its three
// kinds of transparency.
#include <gtest/gtest.h>

#include <random>

#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png_test_util.h"

namespace pinchpic {
namespace {

using pngtest::Be32;
using pngtest::Bytes;
using pngtest::PngFile;

std::vector<TColor> LoadPixels(const Bytes& file) {
  TPNGObject png;
  pngtest::Load(png, file);
  return pngtest::Pixels(*pngtest::WorkingBitmap(png));
}

// 13 x 7 RGB of noise, each row with filter Paeth, as raw (filtered) rows.
Bytes NoiseRows() {
  std::mt19937 random(7);
  Bytes raw;
  for (int y = 0; y < 7; ++y) {
    raw.push_back(4);
    for (int i = 0; i < 13 * 3; ++i) raw.push_back(static_cast<std::uint8_t>(random()));
  }
  return raw;
}

// The file with its zlib data cut into IDAT chunks at the given offsets.
Bytes SplitIdat(const Bytes& zlibData, const std::vector<std::size_t>& cuts) {
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(13, 7, 8, 2));
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    file.Add("IDAT", Bytes(zlibData.begin() + start, zlibData.begin() + cut));
    start = cut;
  }
  file.Add("IDAT", Bytes(zlibData.begin() + start, zlibData.end()));
  return file.Add("IEND", {}).bytes;
}

TEST(PngDecoder, DataSplitAnywhereDecodesLikeOneChunk) {
  const Bytes zlibData = pngtest::Zlib(NoiseRows());
  const auto expected = LoadPixels(SplitIdat(zlibData, {}));
  const std::size_t n = zlibData.size();
  const std::vector<std::vector<std::size_t>> splits = {
      {1},           // inside the zlib header
      {0, 2, 2, 3},  // empty chunks between
      {n - 4},       // the checksum alone in the last chunk
      {n / 3, n / 2, n - 1},
  };
  for (const auto& cuts : splits)
    EXPECT_EQ(LoadPixels(SplitIdat(zlibData, cuts)), expected) << "first cut at " << cuts[0];
  // Every byte in a chunk of its own.
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < n; ++i) everyByte.push_back(i);
  EXPECT_EQ(LoadPixels(SplitIdat(zlibData, everyByte)), expected);
}

TEST(PngDecoder, LargeLastChunkEndingInTheChecksumAndTrailingChunksRead) {
  // 200 x 120 RGB stored (level 0): one IDAT of over 65535 bytes.
  Bytes raw;
  for (int y = 0; y < 120; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 200; ++x) raw.insert(raw.end(), {std::uint8_t(x), std::uint8_t(y), 7});
  }
  const Bytes zlibData = pngtest::Zlib(raw, 0);
  ASSERT_GT(zlibData.size(), 65535u);
  Bytes stale = pngtest::Chunk("IDAT", {1, 2, 3});
  stale.back() ^= 0xFF;  // checksums of chunks after the image data are not compared
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(200, 120, 8, 2))
      .Add("IDAT", zlibData)
      .Add("IDAT", {})
      .AddRaw(stale)
      .Add("IEND", {});
  TPNGObject png;
  pngtest::Load(png, file.bytes);
  int idatChunks = 0;
  for (std::uint32_t i = 0; i < png.ChunkList().Count(); ++i)
    if (png.ChunkList().Item(i)->ChunkType() == MakeChunkType("IDAT")) ++idatChunks;
  EXPECT_EQ(idatChunks, 1);
  EXPECT_EQ(png.ReadPixel(199, 119), RGB(199, 119, 7));
}

TEST(PngDecoder, DamagedImageDataFailsWithItsErrorKind) {
  const Bytes zlibData = pngtest::Zlib(NoiseRows());
  const std::size_t half = zlibData.size() / 2;
  {  // a text chunk inside the image data
    PngFile file;
    file.Add("IHDR", pngtest::IhdrData(13, 7, 8, 2))
        .Add("IDAT", Bytes(zlibData.begin(), zlibData.begin() + half))
        .Add("tEXt", {'k', 0, 'v'})
        .Add("IDAT", Bytes(zlibData.begin() + half, zlibData.end()))
        .Add("IEND", {});
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, file.bytes), EPNGMissingMultipleIDAT);
  }
  {  // a zlib stream that ends before the image does, at the end of its chunk
    const Bytes rows = NoiseRows();
    const Bytes shortRows(rows.begin(), rows.begin() + 50);
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, pngtest::SimplePng(13, 7, 8, 2, shortRows)),
                 EPNGMissingMultipleIDAT);
  }
  {  // corrupted deflate data
    Bytes corrupt = zlibData;
    corrupt[2] = 0xFF;  // block type 3 does not exist
    PngFile file;
    file.Add("IHDR", pngtest::IhdrData(13, 7, 8, 2)).Add("IDAT", corrupt).Add("IEND", {});
    TPNGObject png;
    try {
      pngtest::Load(png, file.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EPNGZLIBError& e) {
      EXPECT_EQ(e.Message(),
                "Could not decompress the image because it contains invalid compressed "
                "data. Description: data error (-3)");
    }
  }
  {  // a wrong checksum on the last image-data chunk
    Bytes file = SplitIdat(zlibData, {half});
    file[file.size() - 13] ^= 1;  // last byte of the second IDAT's checksum
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, file), EPngInvalidCRC);
  }
}

TEST(PngDecoder, RowsBeyondTheDataStayBlackNeverEarlierRows) {
  // 4 x 3 RGB, filter Up: row 0 all 0xAA, row 1 adds 1, row 2 is cut after 5 bytes.
  Bytes raw{2};
  raw.insert(raw.end(), 12, 0xAA);
  raw.push_back(2);
  raw.insert(raw.end(), 12, 1);
  raw.insert(raw.end(), {2, 1, 1, 1, 1, 1});  // filter byte and 5 of 12 bytes
  Bytes zlibData = pngtest::Zlib(raw);
  zlibData.insert(zlibData.end(), {9, 9, 9});  // more input after the stream's end
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(4, 3, 8, 2)).Add("IDAT", zlibData).Add("IEND", {});
  const auto pixels = LoadPixels(file.bytes);
  const TColor row1 = RGB(0xAB, 0xAB, 0xAB);
  EXPECT_EQ(pixels[0], RGB(0xAA, 0xAA, 0xAA));
  EXPECT_EQ(pixels[4], row1);
  // Row 2: the first pixel complete, then two of the second pixel's bytes, then zeros
  // (where the reused row buffer still held row 0's 0xAA).
  EXPECT_EQ(pixels[8], RGB(0xAC, 0xAC, 0xAC));
  EXPECT_EQ(pixels[9], RGB(0xAC, 0xAC, 0));
  EXPECT_EQ(pixels[10], 0u);
  EXPECT_EQ(pixels[11], 0u);
}

TEST(PngDecoder, SampleConversions) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<TColor> expected;
  };
  const Case cases[] = {
      {"2-bit grey",
       pngtest::SimplePng(4, 1, 2, 0, {0, 0x1B}),
       {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
      // Interlaced 4 x 1: pass 0 has (0,0), pass 3 (2,0), pass 5 (1,0) and (3,0).
      {"2-bit grey, interlaced",
       pngtest::SimplePng(4, 1, 2, 0, {0, 0x00, 0, 0x80, 0, 0x70}, 1),
       {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
      {"16-bit RGB keeps the high bytes",
       pngtest::SimplePng(2, 1, 16, 2, {0, 0x12, 0xFF, 0x34, 0x00, 0x56, 0x80, 1, 2, 3, 4, 5, 6}),
       {RGB(0x12, 0x34, 0x56), RGB(1, 3, 5)}},
      {"16-bit grey",
       pngtest::SimplePng(2, 1, 16, 0, {0, 0x7F, 0xFF, 0x80, 0x00}),
       {0x7F7F7F, 0x808080}},
      {"1x1 interlaced: pass 0 only",
       pngtest::SimplePng(1, 1, 8, 2, {0, 10, 20, 30}, 1),
       {RGB(10, 20, 30)}},
      {"4-bit indexed, index beyond the palette shows black",
       PngFile()
           .Add("IHDR", pngtest::IhdrData(2, 1, 4, 3))
           .Add("PLTE", {255, 0, 0, 0, 255, 0})
           .Add("IDAT", pngtest::Zlib({0, 0x19}))
           .Add("IEND", {})
           .bytes,
       {RGB(0, 255, 0), 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadPixels(c.file), c.expected) << c.what;
}

TEST(PngDecoder, GammaChunkMapsColourSamples) {
  const Bytes rows{0, 128, 64, 1};
  PngFile withGamma;
  withGamma.Add("IHDR", pngtest::IhdrData(1, 1, 8, 2))
      .Add("gAMA", Be32(100000))
      .Add("IDAT", pngtest::Zlib(rows))
      .Add("IEND", {});
  EXPECT_EQ(LoadPixels(withGamma.bytes), (std::vector<TColor>{RGB(186, 136, 21)}));
  EXPECT_EQ(LoadPixels(pngtest::SimplePng(1, 1, 8, 2, rows)),
            (std::vector<TColor>{RGB(128, 64, 1)}));
}

// An 8-bit indexed 3 x 1 image with entries red, green, blue and the given tRNS.
Bytes IndexedWithTransparency(const Bytes& trns, bool withPalette = true) {
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(3, 1, 8, 3));
  if (withPalette) file.Add("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255});
  return file.Add("tRNS", trns).Add("IDAT", pngtest::Zlib({0, 0, 1, 2})).Add("IEND", {}).bytes;
}

TEST(PngDecoder, AssignmentToABitmapByTransparencyKind) {
  TPNGObject png;
  // Opaque 8-bit indexed: an 8-bit bitmap with the image's palette.
  pngtest::Load(png, PngFile()
                         .Add("IHDR", pngtest::IhdrData(3, 1, 8, 3))
                         .Add("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255})
                         .Add("IDAT", pngtest::Zlib({0, 0, 1, 2}))
                         .Add("IEND", {})
                         .bytes);
  auto bitmap = pngtest::WorkingBitmap(png);
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(bitmap->ScanLine(0)[1], 1);
  EXPECT_EQ(pngtest::Pixels(*bitmap), (std::vector<TColor>{0x0000FF, 0x00FF00, 0xFF0000}));

  // One entry with alpha 0: keyed. The key pixels show the white bitmap, and the
  // bitmap is marked transparent with the key colour.
  pngtest::Load(png, IndexedWithTransparency({255, 0, 255}));
  EXPECT_EQ(png.TransparencyKind(), TransparencyKey);
  EXPECT_EQ(png.KeyColor(), RGB(0, 255, 0));
  bitmap = pngtest::WorkingBitmap(png);
  EXPECT_TRUE(bitmap->GetTransparent());
  EXPECT_EQ(bitmap->TransparentColor(), RGB(0, 255, 0));
  EXPECT_EQ(pngtest::Pixels(*bitmap), (std::vector<TColor>{0x0000FF, 0xFFFFFF, 0xFF0000}));

  // Two entries below 255: blended over white in a 24-bit bitmap.
  // Red at alpha 128: (255*128 + 127*255 + 255) >> 8 = 255; (0*128 + 127*255 + 255) >> 8 = 127.
  pngtest::Load(png, IndexedWithTransparency({128, 0}));
  EXPECT_EQ(png.TransparencyKind(), TransparencyAlpha);
  bitmap = pngtest::WorkingBitmap(png);
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  EXPECT_EQ(pngtest::Pixels(*bitmap),
            (std::vector<TColor>{RGB(255, 127, 127), 0xFFFFFF, 0xFF0000}));

  // A single entry that is only partly transparent is blended, not keyed to black.
  pngtest::Load(png, IndexedWithTransparency({128}));
  EXPECT_EQ(png.TransparencyKind(), TransparencyAlpha);
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(png))[0], RGB(255, 127, 127));

  // RGB with alpha: 0 shows white, 255 the colour, 128 the blend
  // (200*128 + 127*255 + 255) >> 8 = 227.
  pngtest::Load(png,
                pngtest::SimplePng(3, 1, 8, 6, {0, 1, 2, 3, 0, 4, 5, 6, 255, 200, 200, 200, 128}));
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(png)),
            (std::vector<TColor>{0xFFFFFF, RGB(4, 5, 6), RGB(227, 227, 227)}));
}

TEST(PngDecoder, HostileTransparencyChunksDrawWithoutFailing) {
  TPNGObject png;
  // No palette chunk: the colour table stands in, for keyed and blended drawing alike.
  pngtest::Load(png, IndexedWithTransparency({255, 0}, false));
  EXPECT_NO_THROW(pngtest::WorkingBitmap(png));
  pngtest::Load(png, IndexedWithTransparency({128, 128}, false));
  EXPECT_NO_THROW(pngtest::WorkingBitmap(png));

  // A grey key beyond the bit depth matches no pixel: drawn opaque.
  pngtest::Load(png, PngFile()
                         .Add("IHDR", pngtest::IhdrData(2, 1, 8, 0))
                         .Add("tRNS", {0x01, 0x00})
                         .Add("IDAT", pngtest::Zlib({0, 0, 0}))
                         .Add("IEND", {})
                         .bytes);
  EXPECT_EQ(png.TransparencyKind(), TransparencyNone);
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(png)), (std::vector<TColor>{0, 0}));

  // A blended index beyond the palette is an error, not a read outside it.
  PngFile beyond;
  beyond.Add("IHDR", pngtest::IhdrData(1, 1, 8, 3))
      .Add("PLTE", {1, 2, 3})
      .Add("tRNS", {128, 128})
      .Add("IDAT", pngtest::Zlib({0, 200}))
      .Add("IEND", {});
  pngtest::Load(png, beyond.bytes);
  try {
    pngtest::WorkingBitmap(png);
    ADD_FAILURE() << "drawn";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), "There is no such palette entry.");
  }
}

TEST(PngDecoder, PixelFormatForBitmap) {
  struct Case {
    std::uint8_t bitDepth, colorType;
    Bytes trns;
    TPixelFormat format;
  };
  const Case cases[] = {
      {1, 0, {}, pf1bit},   {2, 0, {}, pf4bit},   {4, 3, {}, pf4bit},      {8, 3, {}, pf8bit},
      {8, 0, {}, pf24bit},  {16, 0, {}, pf24bit}, {8, 2, {}, pf24bit},     {8, 4, {}, pf24bit},
      {16, 6, {}, pf24bit}, {8, 3, {0}, pf8bit},  {8, 3, {1, 2}, pf24bit},
  };
  for (const Case& c : cases) {
    PngFile file;
    file.Add("IHDR", pngtest::IhdrData(1, 1, c.bitDepth, c.colorType));
    if (c.colorType == 3) file.Add("PLTE", {1, 2, 3});
    if (!c.trns.empty()) file.Add("tRNS", c.trns);
    file.Add("IDAT", pngtest::Zlib(Bytes(9, 0))).Add("IEND", {});
    TPNGObject png;
    pngtest::Load(png, file.bytes);
    EXPECT_EQ(png.PixelFormatForBitmap(), c.format)
        << int(c.bitDepth) << "-bit colour type " << int(c.colorType);
  }
}

}  // namespace
}  // namespace pinchpic
