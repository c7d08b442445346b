#include "readers/decoders/fax_decoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "readers/tiff_strips.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs a string of '0' and '1' (spaces ignored) most significant bit first,
// padding the last byte with zeros.
Bytes Bits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

Bytes Decode(TDecoder&& decoder, const Bytes& packed, std::size_t targetSize) {
  Bytes target(targetSize, 0xEE);  // the decoder clears it first
  std::span<const std::uint8_t> in(packed);
  std::span<std::uint8_t> out(target);
  decoder.StartUnpacking();
  decoder.Unpack(in, out);
  decoder.FinishUnpacking();
  return target;
}

Bytes Group3(std::uint32_t width, const Bytes& packed, std::size_t targetSize) {
  return Decode(TCCITTFax3Decoder(0, false, false, width), packed, targetSize);
}
Bytes ModifiedHuffman(std::uint32_t width, const Bytes& packed, std::size_t targetSize,
                      bool wordAligned = false, bool swapBits = false) {
  return Decode(TCCITTMHDecoder(0, swapBits, wordAligned, width), packed, targetSize);
}

// The spans drop the bytes read and the rows finished, so a strip whose data
// breaks off inside a row leaves that row in the target.
TEST(FaxDecoders, DropTheRowsTheDataFinished) {
  const std::string white8 = "10011", eol = "000000000001";
  struct Case {
    const char* name;
    bool group3;
    std::string bits;
    std::size_t consumed, rowsLeft;
  } cases[] = {
      {"mh whole", false, white8 + "000" + white8 + "000", 2, 0},
      {"mh cut", false, white8 + "000", 1, 1},
      {"g3 whole", true, eol + white8 + eol + white8, 5, 0},
      {"g3 cut inside the second row", true, eol + white8 + eol + "1", 4, 1},
  };
  for (const Case& c : cases) {
    const Bytes packed = Bits(c.bits);
    Bytes target(2);
    std::span<const std::uint8_t> in(packed);
    std::span<std::uint8_t> out(target);
    std::unique_ptr<TDecoder> decoder;
    if (c.group3)
      decoder = std::make_unique<TCCITTFax3Decoder>(0, false, false, 8);
    else
      decoder = std::make_unique<TCCITTMHDecoder>(0, false, false, 8);
    decoder->Unpack(in, out);
    EXPECT_EQ(packed.size() - in.size(), c.consumed) << c.name;
    EXPECT_EQ(out.size(), c.rowsLeft) << c.name;
    EXPECT_EQ(target, (Bytes{0, 0})) << c.name;  // white rows
  }
}

// Both trees hold a complete prefix code: every state has two successors or
// none, the leaves are the 109 codes, and their lengths satisfy Kraft's
// equality. A mistyped code breaks one of these.
TEST(FaxCodeTrees, AreCompletePrefixCodes) {
  for (bool white : {true, false}) {
    const TStateArray states = MakeCCITTCodeTree(white);
    long double kraft = 0;
    int leaves = 0;
    std::vector<int> depth(states.size(), 0);
    for (std::size_t s = 0; s < states.size(); ++s) {
      const auto& st = states[s];
      const bool has0 = st.next[0] != 0, has1 = st.next[1] != 0;
      ASSERT_EQ(has0, has1) << "state " << s << (white ? " white" : " black");
      if (has0) {
        depth[st.next[0]] = depth[s] + 1;
        depth[st.next[1]] = depth[s] + 1;
      } else {
        ++leaves;
        kraft += std::ldexp(1.0L, -depth[s]);
      }
    }
    EXPECT_EQ(leaves, 64 + 40 + 5) << (white ? "white" : "black");
    EXPECT_EQ(kraft, 1.0L) << (white ? "white" : "black");
  }
}

TEST(FaxDecoders, WhiteZeroRunStartsRowBlack) {
  // White 0, black 8.
  EXPECT_EQ(ModifiedHuffman(8, Bits("00110101 000101"), 1), (Bytes{0xFF}));
  EXPECT_EQ(Group3(8, Bits("000000000001 00110101 000101"), 1), (Bytes{0xFF}));
}

TEST(FaxDecoders, MakeUpPlusTerminatingRun) {
  // White 2560 (extended make-up) + 63, then black 1: width 2624.
  const Bytes row = ModifiedHuffman(2624, Bits("000000011111 00110100 010"), 328);
  Bytes expected(328, 0);
  expected[327] = 0x01;
  EXPECT_EQ(row, expected);
  // Black 64 (make-up) + 2 after white 1.
  EXPECT_EQ(ModifiedHuffman(67, Bits("000111 0000001111 11"), 9),
            (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0}));
}

TEST(FaxDecoders, Group3RowCutShortByEndOfLine) {
  // Row 0: white 4, black 2, then an end-of-line code ends it early; row 1
  // follows that code at once (white 0, black 16) without another search.
  const Bytes packed = Bits("000000000001 1011 11 000000000001 00110101 0000010111");
  EXPECT_EQ(Group3(16, packed, 4), (Bytes{0x0C, 0x00, 0xFF, 0xFF}));
}

TEST(FaxDecoders, Group3InvalidCodeEndsRowAndResynchronises) {
  // Row 0: black... an invalid code (000000001) after white 2 ends the row;
  // row 1 is found at the next end-of-line code.
  const Bytes packed = Bits("000000000001 0111 000000001 1111 000000000001 0111 11");
  // Row 1: white 2, black 2, the rest of the 8 pixels white (data ends).
  EXPECT_EQ(Group3(8, packed, 2), (Bytes{0x00, 0x30}));
}

TEST(FaxDecoders, ModifiedHuffmanRowsStartOnNewBytes) {
  // Width 10: row 0 all white (00111); the rest of its byte is dropped;
  // row 1: white 0, black 10.
  const Bytes packed = Bits("00111 000 00110101 0000100");
  EXPECT_EQ(ModifiedHuffman(10, packed, 4), (Bytes{0x00, 0x00, 0xFF, 0xC0}));
  // Word aligned: row 1 starts at the next even byte offset.
  const Bytes aligned = Bits("00111 000 11111111 00110101 0000100");
  EXPECT_EQ(ModifiedHuffman(10, aligned, 4, true), (Bytes{0x00, 0x00, 0xFF, 0xC0}));
}

TEST(FaxDecoders, SwapBitsReadsBytesLeastSignificantBitFirst) {
  Bytes packed = Bits("00110101 000101");
  for (auto& b : packed) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
    b = r;
  }
  const Bytes before = packed;
  EXPECT_EQ(ModifiedHuffman(8, packed, 1, false, true), (Bytes{0xFF}));
  EXPECT_EQ(packed, before);  // the caller's bytes are not reversed in place
}

TEST(FaxDecoders, RunsAreCutAtTheRowAndTheTarget) {
  // Width 4 and a black run of 8: the row takes 4, the next row stays white.
  EXPECT_EQ(ModifiedHuffman(4, Bits("00110101 000101"), 2), (Bytes{0xF0, 0x00}));
  // A long black run in the last row never writes past the target.
  EXPECT_EQ(ModifiedHuffman(64, Bits("00110101 0000001111"), 8), Bytes(8, 0xFF));
  EXPECT_EQ(ModifiedHuffman(64, Bits("00110101 0000001111"), 3), Bytes(3, 0xFF));
}

TEST(FaxDecoders, CodeEndingWithTheDataCounts) {
  // White 0 and black 13 fill exactly two bytes.
  EXPECT_EQ(ModifiedHuffman(13, Bits("00110101 00000100"), 2), (Bytes{0xFF, 0xF8}));
}

TEST(FaxDecoders, MissingDataLeavesTheRestWhite) {
  EXPECT_EQ(Group3(8, Bits("000000000001 0111 11"), 3), (Bytes{0x30, 0x00, 0x00}));
  EXPECT_EQ(ModifiedHuffman(8, {}, 2), (Bytes{0x00, 0x00}));
}

TEST(FaxDecoders, TwoDimensionalGroup3IsRefused) {
  try {
    TCCITTFax3Decoder decoder(kGroup3Options2D, false, false, 8);
    FAIL() << "2-D data accepted";
  } catch (const EGraphicCompression& e) {
    EXPECT_EQ(e.Message(), reader_msg::kFax2DNotSupported);
  }
  EXPECT_NO_THROW(TCCITTFax3Decoder(4, false, false, 8));  // fill bits only
}

// The bilevel pattern of tests/data/readers/make_fixtures.py, as the bits the
// files store (min-is-black: a set bit is a white pixel of the pattern).
Bytes BilevelPattern() {
  constexpr int kWidth = 200, kHeight = 30, kRowBytes = (kWidth + 7) / 8;
  Bytes out(kRowBytes * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool black = y % 10 == 3 || (x * x + 3 * y) % 37 < 11 || (x > 150 && y % 4 == 0);
      if (!black) out[y * kRowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  return out;
}

Bytes DecodeFixture(const std::string& name, TDecoder&& decoder) {
  const auto tiff = test::ReadTiffStrips(test::DataDir() / "readers" / name);
  EXPECT_TRUE(tiff.has_value()) << name;
  if (!tiff) return {};
  Bytes image;
  for (std::size_t s = 0; s < tiff->stripOffsets.size(); ++s) {
    auto packed = tiff->Strip(s);
    Bytes strip(tiff->RowsInStrip(s) * tiff->BytesPerLine());
    std::span<std::uint8_t> out(strip);
    decoder.Unpack(packed, out);
    image.insert(image.end(), strip.begin(), strip.end());
  }
  return image;
}

TEST(FaxDecoders, DecodeLibtiffStrips) {
  EXPECT_EQ(DecodeFixture("bilevel_g3.tif", TCCITTFax3Decoder(0, false, false, 200)),
            BilevelPattern());
  EXPECT_EQ(DecodeFixture("bilevel_mh.tif", TCCITTMHDecoder(0, false, false, 200)),
            BilevelPattern());
}

}  // namespace
}  // namespace pinchpic
