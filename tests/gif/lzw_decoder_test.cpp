// The LZW decoder on hand-packed code streams: the code table, damaged data,
// and the guards against hostile tables.
#include "gif/lzw_decoder.h"
#include "gif/gif_errors.h"
#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

constexpr std::uint8_t kFill = 0xEE;  // what pixels the data does not reach keep

struct Decoded {
  Bytes pixels;
  std::vector<std::string> warnings;
  std::int64_t endPosition = 0;
};

// codeSize byte + sub-blocks of the packed codes (+ extra bytes after them).
Decoded Decode(int codeSize, const std::vector<std::pair<int, int>>& codes, int width, int height,
               bool interlaced = false, const Bytes& after = {}) {
  Bytes data{static_cast<std::uint8_t>(codeSize)};
  const Bytes blocks = SubBlocks(PackCodes(codes));
  data.insert(data.end(), blocks.begin(), blocks.end());
  data.insert(data.end(), after.begin(), after.end());
  Decoded out;
  out.pixels.assign(static_cast<std::size_t>(width) * height, kFill);
  TMemoryStream stream(data);
  DecodeImageData(stream, out.pixels.data(), width, height, interlaced,
                  [&](const char* m) { out.warnings.push_back(m); });
  out.endPosition = stream.Position();
  return out;
}

TEST(LzwDecoder, CodeTableCases) {
  struct Case {
    const char* name;
    int codeSize;
    std::vector<std::pair<int, int>> codes;
    int width, height;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"plain codes", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, 3, 1, {1, 2, 3}},
      // 6 = (1,2); then 8 is the code being defined (KwKwK): 1 2 1.
      {"table and KwKwK",
       2,
       {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {5, 4}},
       7,
       1,
       {1, 2, 1, 2, 1, 2, 1}},
      {"no leading clear", 2, {{3, 3}, {0, 3}, {5, 3}}, 2, 1, {3, 0}},
      {"clear codes in a row", 2, {{4, 3}, {4, 3}, {4, 3}, {2, 3}, {5, 3}}, 1, 1, {2}},
      // A minimum code size of 9 counts as 8: codes are 9 bits wide.
      {"code size 9 reads as 8", 9, {{256, 9}, {200, 9}, {257, 9}}, 1, 1, {200}},
      // An end code right after a clear ends the data; it is not a pixel.
      {"end right after clear", 2, {{4, 3}, {5, 3}}, 2, 1, {kFill, kFill}},
      {"missing pixels keep the fill", 2, {{4, 3}, {1, 3}, {5, 3}}, 2, 2, {1, kFill, kFill, kFill}},
      {"extra pixels are dropped", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, 2, 1, {1, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Decode(c.codeSize, c.codes, c.width, c.height).pixels, c.expected) << c.name;
}

TEST(LzwDecoder, WidthGrowsWhenTheTableReachesTheNextPowerOfTwo) {
  // Code size 2: after clear, codes 6 and 7 are defined by the 2nd and 3rd codes;
  // then the width is 4 bits.
  const Decoded d = Decode(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {7, 4}, {5, 4}}, 7, 1);
  EXPECT_EQ(d.pixels, (Bytes{0, 1, 2, 3, 1, 2, kFill}));
}

TEST(LzwDecoder, InterlacedRowsLandInTheirPlace) {
  // One pixel per row; values in decode order.
  EXPECT_EQ(Decode(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, 1, 3, true).pixels,
            (Bytes{1, 3, 2}));  // rows 0, 2, 1
  EXPECT_EQ(Decode(2, {{4, 3}, {1, 3}, {5, 3}}, 1, 1, true).pixels, (Bytes{1}));
  // Height 10: rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  std::vector<std::pair<int, int>> codes{{16, 5}};
  for (int v = 0; v < 10; ++v) codes.push_back({v, 5});
  codes.push_back({17, 5});
  // Widths stay 5 up to code 31: 10 codes define entries 18..26.
  EXPECT_EQ(Decode(4, codes, 1, 10, true).pixels, (Bytes{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
}

TEST(LzwDecoder, DataEndingEarlyWarnsAndKeepsTheRest) {
  // The sub-blocks end without an end code after 16 bits of codes: pixels past
  // the data keep the fill, and reading past the last bit warns.
  const Decoded d = Decode(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}}, 6, 1);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 1, kFill, kFill}));
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"Decoder bit buffer under-run",
                                                  "Decoder bit buffer under-run"}));
  // A sub-block longer than the rest of the stream: "Premature end of data",
  // and the bytes that are there still decode (0x4C: clear, 1).
  const Bytes data{2, 10, 0x4C};
  Bytes pixels(4, kFill);
  std::vector<std::string> warnings;
  TMemoryStream stream(data);
  DecodeImageData(stream, pixels.data(), 4, 1, false,
                  [&](const char* m) { warnings.push_back(m); });
  EXPECT_EQ(pixels, (Bytes{1, kFill, kFill, kFill}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"Premature end of data"}));
}

TEST(LzwDecoder, ConsumesTheDataUpToItsTerminator) {
  // Extra sub-blocks after the end code are skipped; the byte after the
  // terminator is next.
  const Bytes after{7, 1, 2, 3, 4, 5, 6, 7, 0, 0x3B};
  Bytes data{2};
  Bytes codes = PackCodes({{4, 3}, {1, 3}, {5, 3}});
  data.push_back(static_cast<std::uint8_t>(codes.size()));
  data.insert(data.end(), codes.begin(), codes.end());
  data.insert(data.end(), after.begin(), after.end());
  Bytes pixels(1, kFill);
  TMemoryStream stream(data);
  DecodeImageData(stream, pixels.data(), 1, 1, false, [](const char*) {});
  EXPECT_EQ(pixels[0], 1);
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(data.size()) - 1);
}

TEST(LzwDecoder, TableEntryNamingItselfFails) {
  // 0, then 7 (beyond the table) makes entry 7's prefix 7.
  EXPECT_EQ(ErrorOf([] {
              Decode(2, {{4, 3}, {0, 3}, {7, 3}, {0, 3}, {7, 4}, {5, 4}}, 8, 1);
            }),
            "Circular decoder table entry");
}

TEST(LzwDecoder, CycleOfEntriesEndsTheFrameInsteadOfOverrunningTheStack) {
  // Entry 6 gets prefix 7 and entry 7 prefix 6: expanding 6 never ends.
  const Decoded d = Decode(2, {{4, 3}, {7, 3}, {6, 3}, {0, 3}, {6, 4}, {1, 4}, {5, 4}}, 8, 1);
  Bytes expected{7, 0, 0, 7, 0, kFill, kFill, kFill};
  EXPECT_EQ(d.pixels, expected);
}

// The reader keeps a frame's values in the order of the data; an interlaced
// frame's row y is then found at InterlacedDataRow(y). Checked against the
// decoder that writes rows in place: each value is its own position in the data.
TEST(LzwDecoder, ValuesInDataOrderAndTheInterlacedRowOfEach) {
  for (int height = 1; height <= 20; ++height) {
    std::vector<std::pair<int, int>> codes{{32, 6}};
    for (int v = 0; v < height; ++v) codes.push_back({v, 6});
    codes.push_back({33, 6});
    const Decoded inPlace = Decode(5, codes, 1, height, true);
    Bytes data{5};
    const Bytes blocks = SubBlocks(PackCodes(codes));
    data.insert(data.end(), blocks.begin(), blocks.end());
    const Bytes values = DecodeImageValues(data, static_cast<std::uint64_t>(height), {});
    ASSERT_EQ(values.size(), static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      EXPECT_EQ(values[static_cast<std::size_t>(y)], y);
      EXPECT_EQ(inPlace.pixels[static_cast<std::size_t>(y)], InterlacedDataRow(y, height))
          << "row " << y << " of " << height;
    }
  }
}

// A frame costs what its data can fill, not what its descriptor claims.
TEST(LzwDecoder, MemoryFollowsTheData) {
  Bytes data{2};
  const Bytes blocks = SubBlocks(PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}));
  data.insert(data.end(), blocks.begin(), blocks.end());
  const Bytes values = DecodeImageValues(data, std::uint64_t{1} << 29, {});
  EXPECT_EQ(values, (Bytes{1, 2, 3}));
  EXPECT_LT(values.capacity(), std::size_t{1} << 16);
}

// Image data is taken whole without decoding: up to and including the
// terminator, the stream left on the byte after it; a sub-block cut by the
// end of the stream warns and keeps its bytes under a corrected size.
TEST(LzwDecoder, ImageDataIsTakenWholeUpToItsTerminator) {
  const Bytes whole{2, 3, 0x4C, 0x08, 0x05, 2, 7, 7, 0, 0x3B};
  TMemoryStream stream(whole);
  std::vector<std::string> warnings;
  auto warn = [&](const char* m) { warnings.push_back(m); };
  EXPECT_EQ(ReadImageData(stream, warn), Bytes(whole.begin(), whole.end() - 1));
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(whole.size()) - 1);
  EXPECT_TRUE(warnings.empty());
  TMemoryStream cut(Bytes{2, 10, 0x4C, 0x08});
  EXPECT_EQ(ReadImageData(cut, warn), (Bytes{2, 2, 0x4C, 0x08}));
  EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of data"});
}

}  // namespace
}  // namespace pinchpic::test
