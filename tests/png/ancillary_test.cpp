// The ancillary chunks: gamma tables, transparency keys, time, text and
// compressed text, including damaged payloads.
#include <gtest/gtest.h>

#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png_test_util.h"

namespace pinchpic {
namespace {

using pngtest::Be32;
using pngtest::Bytes;
using pngtest::PngFile;

// A 1 x 1 file of the given header with extra chunks before its image data.
Bytes FileWith(std::uint8_t bitDepth, std::uint8_t colorType,
               const std::vector<std::pair<std::string, Bytes>>& extra) {
  // Nine zero bytes are enough for one filter byte plus the widest one-pixel row, which is 8 bytes
  // for 16-bit RGBA.
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(1, 1, bitDepth, colorType));
  for (const auto& [type, data] : extra) file.Add(type, data);
  return file.Add("IDAT", pngtest::Zlib(Bytes(9, 0))).Add("IEND", {}).bytes;
}

// A stored gAMA of 100000 is gamma 1.0 once divided by 100000, and it bends the tables: decoding
// maps 128 to 186, 64 to 136 and 1 to 21, while 0 and 255 stay fixed.
TEST(PngAncillary, GammaTables) {
  TGammaTable identity;
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  // One object is reused for every load, so each load must replace the previous file's tables.
  TPNGObject png;
  // The standard's 1/2.2 leaves both tables as they are, and so do values that are
  // not a gamma: 0, above 2^31 - 1, or a payload of the wrong length.
  for (const Bytes& payload : {Be32(45455), Be32(0), Be32(0x80000000u), Bytes{0, 1, 0x86}}) {
    pngtest::Load(png, FileWith(8, 2, {{"gAMA", payload}}));
    EXPECT_EQ(png.DecodeGamma(), identity);
    EXPECT_EQ(png.EncodeGamma(), identity);
  }
  pngtest::Load(png, FileWith(8, 2, {{"gAMA", Be32(100000)}}));
  EXPECT_EQ(png.DecodeGamma()[128], 186);
  EXPECT_EQ(png.DecodeGamma()[64], 136);
  EXPECT_EQ(png.DecodeGamma()[1], 21);
  EXPECT_EQ(png.DecodeGamma()[0], 0);
  EXPECT_EQ(png.DecodeGamma()[255], 255);
  // The encode table inverts the decode table, taking 186 back to 128.
  EXPECT_EQ(png.EncodeGamma()[186], 128);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(png.EncodeGamma()[i], i);  // reached by no sample
  // Loading something else resets both.
  pngtest::Load(png, FileWith(8, 2, {}));
  EXPECT_EQ(png.DecodeGamma(), identity);
}

// The key colour comes from the palette for indexed images and from the tRNS samples otherwise.
// One fully transparent index gives a single key, and more than one, or partial alpha, gives
// alpha.
TEST(PngAncillary, TransparencyKeys) {
  const Bytes palette{10, 20, 30, 40, 50, 60, 70, 80, 90};
  struct Case {
    const char* what;
    Bytes file;
    bool singleKey;
    TTransparencyKind kind;
    TColor key;
  };
  // Index 1 is the only zero entry, so the key is palette entry 1 (40, 50, 60). With two zeros the
  // kind becomes alpha, but the key is still entry 1, the first zero. With no zero the key falls
  // back to black.
  const Case cases[] = {
      {"indexed 255 0 255", FileWith(8, 3, {{"PLTE", palette}, {"tRNS", {255, 0, 255}}}), true,
       TransparencyKey, RGB(40, 50, 60)},
      {"indexed 255 0 0", FileWith(8, 3, {{"PLTE", palette}, {"tRNS", {255, 0, 0}}}), false,
       TransparencyAlpha, RGB(40, 50, 60)},
      {"indexed 255 255", FileWith(8, 3, {{"PLTE", palette}, {"tRNS", {255, 255}}}), false,
       TransparencyAlpha, clBlack},
      {"grey 8-bit 0 200", FileWith(8, 0, {{"tRNS", {0, 200}}}), true, TransparencyKey,
       RGB(200, 200, 200)},
      {"grey 16-bit 200 7", FileWith(16, 0, {{"tRNS", {200, 7}}}), true, TransparencyKey,
       RGB(200, 200, 200)},
      {"grey 2-bit 3", FileWith(2, 0, {{"tRNS", {0, 3}}}), true, TransparencyKey, 0xFFFFFF},
      {"RGB 8-bit keeps the low bytes", FileWith(8, 2, {{"tRNS", {1, 2, 3, 4, 5, 6}}}), true,
       TransparencyKey, RGB(2, 4, 6)},
      {"RGB 16-bit keeps the high bytes", FileWith(16, 2, {{"tRNS", {1, 2, 3, 4, 5, 6}}}), true,
       TransparencyKey, RGB(1, 3, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPNGObject png;
    pngtest::Load(png, c.file);
    const auto* transparency = png.ChunkList().FindChunk<TChunktRNS>();
    ASSERT_NE(transparency, nullptr);
    EXPECT_EQ(transparency->SingleKey(), c.singleKey);
    EXPECT_EQ(png.TransparencyKind(), c.kind);
    EXPECT_EQ(png.KeyColor(), c.key);
  }
  // 257 tRNS entries exceed any palette, and a PLTE of 4 bytes is not a whole number of 3-byte
  // entries; both raise EPNGInvalidPalette.
  TPNGObject png;
  EXPECT_THROW(pngtest::Load(png, FileWith(8, 3, {{"PLTE", palette}, {"tRNS", Bytes(257, 0)}})),
               EPNGInvalidPalette);
  EXPECT_THROW(pngtest::Load(png, FileWith(8, 3, {{"PLTE", Bytes(4, 0)}})), EPNGInvalidPalette);
}

TEST(PngAncillary, TimeAndPhysicalSize) {
  TPNGObject png;
  pngtest::Load(png, FileWith(8, 2,
                              {{"tIME", {0x07, 0xE8, 12, 31, 23, 59, 60}},
                               {"pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}}}));
  const auto* time = png.ChunkList().FindChunk<TChunktIME>();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2024);
  EXPECT_EQ(time->Second, 60);
  const auto* physical = png.ChunkList().FindChunk<TChunkpHYs>();
  ASSERT_NE(physical, nullptr);
  // 0x0EC4 in each 4-byte big-endian axis field is 3780, and unit 1 is the metre in PNG.
  EXPECT_EQ(physical->PixelsPerUnitX, 3780u);
  EXPECT_EQ(physical->UnitSpecifier, 1);

  // Payloads of the wrong length are not interpreted and are written as the fields.
  pngtest::Load(png, FileWith(8, 2, {{"tIME", Bytes(8, 9)}, {"pHYs", Bytes(3, 9)}}));
  // Saving writes IHDR at index 0, so the two rewritten chunks sit at indexes 1 and 2, each
  // holding zeroed fields of its proper length.
  const auto chunks = pngtest::ParseChunks(pngtest::Save(png));
  EXPECT_EQ(chunks[1].type, "tIME");
  EXPECT_EQ(chunks[1].data, Bytes(7, 0));
  EXPECT_EQ(chunks[2].type, "pHYs");
  EXPECT_EQ(chunks[2].data, Bytes(9, 0));
}

// Builds a zTXt payload: the keyword, its zero terminator, the method byte, then the compressed
// data.
Bytes Ztxt(const std::string& keyword, std::uint8_t method, const Bytes& data) {
  Bytes out(keyword.begin(), keyword.end());
  out.push_back(0);
  out.push_back(method);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Returns "(none)" when the file has no text chunk, so a missing chunk cannot pass for an empty
// keyword.
std::pair<std::string, std::string> TextOf(const Bytes& file) {
  TPNGObject png;
  pngtest::Load(png, file);
  const auto* text = png.ChunkList().FindChunk<TChunktEXt>();
  if (!text) return {"(none)", ""};
  return {text->Keyword, text->Text};
}

TEST(PngAncillary, TextChunks) {
  const std::string longText(5000, 'q');
  // 5000 repeated letters compress well, so the zTXt cases below stay small while the inflated
  // text is long.
  const Bytes packed = pngtest::Zlib(Bytes(longText.begin(), longText.end()));
  // A bomb: 9 MB of zeros in a few kilobytes, beyond what one text may inflate to.
  const Bytes bomb = pngtest::Zlib(Bytes(9u << 20, 0), 9);
  struct Case {
    const char* what;
    std::string type;
    Bytes payload;
    std::string keyword, text;
  };
  // A missing zero byte makes the whole payload the keyword with empty text. Any zTXt that cannot
  // be inflated keeps its keyword but gets empty text: an unknown method, a damaged or cut stream,
  // a missing method byte, or output beyond the cap.
  const Case cases[] = {
      {"tEXt", "tEXt", {'A', 'u', 't', 'h', 'o', 'r', 0, 'm', 'e'}, "Author", "me"},
      {"tEXt, keyword only", "tEXt", {'k', 0}, "k", ""},
      {"tEXt without zero byte", "tEXt", {'a', 'b', 'c'}, "abc", ""},
      {"zTXt", "zTXt", Ztxt("Comment", 0, packed), "Comment", longText},
      {"zTXt, method 1", "zTXt", Ztxt("Comment", 1, packed), "Comment", ""},
      {"zTXt, damaged stream", "zTXt", Ztxt("c", 0, {0x78, 0x9C, 0xFF, 0xFF}), "c", ""},
      {"zTXt, stream cut short", "zTXt", Ztxt("c", 0, Bytes(packed.begin(), packed.begin() + 10)),
       "c", ""},
      {"zTXt without zero byte", "zTXt", {'a', 'b', 'c', 'd'}, "abcd", ""},
      {"zTXt without method byte", "zTXt", {'a', 'b', 0}, "ab", ""},
      {"zTXt inflating beyond the cap", "zTXt", Ztxt("big", 0, bomb), "big", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(FileWith(8, 2, {{c.type, c.payload}})), std::make_pair(c.keyword, c.text))
        << c.what;
  }
}

TEST(PngAncillary, TextIsWrittenBack) {
  TPNGObject png;
  const Bytes text{'T', 'i', 't', 'l', 'e', 0, 'x', 0, 'y'};
  // The tEXt payload holds a second zero byte, which has to survive as part of the text, and the
  // zTXt stream inflates to nothing.
  pngtest::Load(png, FileWith(8, 2, {{"tEXt", text}, {"zTXt", Ztxt("e", 0, pngtest::Zlib({}))}}));
  const auto chunks = pngtest::ParseChunks(pngtest::Save(png));
  EXPECT_EQ(chunks[1].data, text);
  // An empty compressed text is written as one space.
  ASSERT_EQ(chunks[2].type, "zTXt");
  // The first three bytes are the keyword "e", its terminator and compression method 0; the rest
  // is a zlib stream.
  EXPECT_EQ(Bytes(chunks[2].data.begin(), chunks[2].data.begin() + 3), (Bytes{'e', 0, 0}));
  EXPECT_EQ(pngtest::Inflate(Bytes(chunks[2].data.begin() + 3, chunks[2].data.end())), Bytes{' '});
}

}  // namespace
}  // namespace pinchpic
