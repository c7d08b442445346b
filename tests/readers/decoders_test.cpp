#include "readers/decoders/decoders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "readers/tiff_strips.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one Unpack; answers the target and how many source bytes the decoder
// reports as consumed.
struct UnpackResult {
  Bytes target;
  std::size_t consumed, produced;
};

UnpackResult UnpackOnce(TDecoder& decoder, const Bytes& source, Bytes target) {
  std::span<const std::uint8_t> in(source);
  std::span<std::uint8_t> out(target);
  decoder.StartUnpacking();
  decoder.Unpack(in, out);
  decoder.FinishUnpacking();
  return {target, source.size() - in.size(), target.size() - out.size()};
}

struct RleCase {
  const char* name;
  std::function<std::unique_ptr<TDecoder>()> make;
  Bytes source;
  std::size_t targetSize;
  Bytes expected;        // target after decoding; untouched bytes stay 0xEE
  std::size_t consumed;  // source bytes the decoder dropped as consumed
};

void PrintTo(const RleCase& c, std::ostream* os) {
  *os << c.name;
}

template <class T, class... A>
std::function<std::unique_ptr<TDecoder>()> Make(A... args) {
  return [=] { return std::make_unique<T>(args...); };
}

constexpr std::uint8_t E = 0xEE;

const RleCase kRleCases[] = {
    // Targa: control byte k, n = (k & 127) + 1 pixels.
    {"TargaRunAndRaw", Make<TTargaRLEDecoder>(8), {0x82, 7, 0x01, 1, 2}, 5, {7, 7, 7, 1, 2}, 5},
    {"Targa24BitRun", Make<TTargaRLEDecoder>(24), {0x81, 1, 2, 3}, 6, {1, 2, 3, 1, 2, 3}, 4},
    {"Targa15BitIsTwoBytes",
     Make<TTargaRLEDecoder>(15),
     {0x81, 0x34, 0x12},
     4,
     {0x34, 0x12, 0x34, 0x12},
     3},
    // A packet cut at the end of the target: the source moves past it (the rest
    // of the run is kept for the next call).
    {"TargaOverrunCut", Make<TTargaRLEDecoder>(8), {0x83, 9, 0x00, 4}, 2, {9, 9}, 2},
    {"TargaStopsAfterCount", Make<TTargaRLEDecoder>(8), {0x00, 5, 0x00, 6}, 1, {5}, 2},
    {"TargaTruncatedRaw", Make<TTargaRLEDecoder>(8), {0x03, 1, 2}, 4, {1, 2, E, E}, 3},
    // A run whose value is incomplete is not taken at all.
    {"TargaTruncatedRunValue", Make<TTargaRLEDecoder>(32), {0x80, 1, 2}, 4, {E, E, E, E}, 0},
    {"TargaLiteralCopiesWholePixels",
     Make<TTargaRLEDecoder>(16),
     {0x01, 1, 2, 3},
     4,
     {1, 2, E, E},
     3},
    // PackBits.
    {"PackBitsRunAndLiteral",
     Make<TPackbitsRLEDecoder>(),
     {0xFE, 0xAA, 0x02, 1, 2, 3},
     6,
     {0xAA, 0xAA, 0xAA, 1, 2, 3},
     6},
    {"PackBitsMinus128Skipped", Make<TPackbitsRLEDecoder>(), {0x80, 0x00, 7}, 1, {7}, 3},
    {"PackBitsLiteralCutToOutput",
     Make<TPackbitsRLEDecoder>(),
     {0x04, 1, 2, 3, 4, 5},
     2,
     {1, 2},
     3},
    {"PackBitsRunCutToOutput", Make<TPackbitsRLEDecoder>(), {0xF0, 9}, 3, {9, 9, 9}, 2},
    {"PackBitsLiteralCutToInput", Make<TPackbitsRLEDecoder>(), {0x05, 1, 2}, 4, {1, 2, E, E}, 3},
    {"PackBitsRunWithoutValue", Make<TPackbitsRLEDecoder>(), {0xFE}, 2, {E, E}, 1},
    // PCX.
    {"PcxRunAndLiteral", Make<TPCXRLEDecoder>(), {0xC3, 5, 0x07}, 4, {5, 5, 5, 7}, 3},
    {"PcxCountZeroConsumesValue", Make<TPCXRLEDecoder>(), {0xC0, 9, 1}, 1, {1}, 3},
    {"PcxRunCut", Make<TPCXRLEDecoder>(), {0xFF, 2}, 3, {2, 2, 2}, 2},
    {"PcxHighLiteralNeedsRun", Make<TPCXRLEDecoder>(), {0xC1, 0xC5, 0x3F}, 3, {0xC5, 0x3F, E}, 3},
    {"PcxCountWithoutValue", Make<TPCXRLEDecoder>(), {0x07, 0xC3}, 3, {7, E, E}, 1},
    // SGI: a zero count ends the row.
    {"Sgi8", Make<TSGIRLEDecoder>(8), {0x83, 1, 2, 3, 0x02, 9, 0x00, 5}, 6, {1, 2, 3, 9, 9, E}, 7},
    {"Sgi8RunCut", Make<TSGIRLEDecoder>(8), {0x05, 4}, 3, {4, 4, 4}, 2},
    {"Sgi16WordsUnchanged",
     Make<TSGIRLEDecoder>(16),
     {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x81, 1, 1},
     10,
     {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xAB, 0xCD, E, E},
     12},
    {"Sgi16CopyCutToInput",
     Make<TSGIRLEDecoder>(16),
     {0x00, 0x83, 0x12, 0x34, 0x56},
     6,
     {0x12, 0x34, 0x56, E, E, E},
     5},
    // Dr. Halo: skips the row's byte count, reads to the terminating zero.
    {"CutRow",
     Make<TCUTRLEDecoder>(),
     {0x07, 0x00, 0x83, 9, 0x02, 1, 2, 0x00, 0xFF},
     5,
     {9, 9, 9, 1, 2},
     8},
    {"CutReadsToRowEndWhenFull",
     Make<TCUTRLEDecoder>(),
     {0, 0, 0x85, 4, 0x81, 7, 0x00, 0x42},
     2,
     {4, 4},
     7},
    {"CutTruncated", Make<TCUTRLEDecoder>(), {0, 0, 0x02, 1}, 3, {1, E, E}, 4},
    // Paint Shop Pro.
    {"PspCopyAndRun", Make<TPSPRLEDecoder>(), {0x02, 1, 2, 0x83, 9}, 5, {1, 2, 9, 9, 9}, 5},
    {"PspEmptyRunConsumesValue", Make<TPSPRLEDecoder>(), {0x80, 5, 0x01, 3}, 2, {3, E}, 4},
    {"PspRunCut", Make<TPSPRLEDecoder>(), {0xFF, 1}, 3, {1, 1, 1}, 2},
    {"PspCopyCutToInput", Make<TPSPRLEDecoder>(), {0x7F, 1, 2}, 3, {1, 2, E}, 3},
    // Wavefront RLA.
    {"RlaCopyAndRun", Make<TRLADecoder>(), {0xFE, 1, 2, 0x02, 9}, 5, {1, 2, 9, 9, 9}, 5},
    {"RlaRunCut", Make<TRLADecoder>(), {0x7F, 1}, 2, {1, 1}, 2},
    {"RlaCopyCut", Make<TRLADecoder>(), {0x80, 1, 2, 3}, 2, {1, 2}, 4},
};

class RleDecoderTest : public testing::TestWithParam<RleCase> {};

TEST_P(RleDecoderTest, UnpacksWithinBounds) {
  const RleCase& c = GetParam();
  auto decoder = c.make();
  const UnpackResult r = UnpackOnce(*decoder, c.source, Bytes(c.targetSize, E));
  EXPECT_EQ(r.target, c.expected);
  EXPECT_EQ(r.consumed, c.consumed);
  // The target drops what was written: the bytes before the first untouched one.
  const auto untouched = std::find(c.expected.begin(), c.expected.end(), E);
  EXPECT_EQ(r.produced, static_cast<std::size_t>(untouched - c.expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(Packets, RleDecoderTest, testing::ValuesIn(kRleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RleDecoders, DrHaloWalksRowByRow) {
  TCUTRLEDecoder decoder;
  const Bytes rows{3, 0, 0x82, 5, 0, 4, 0, 0x02, 1, 2, 0};
  std::span<const std::uint8_t> in(rows);
  Bytes first(2), second(2);
  std::span<std::uint8_t> out1(first), out2(second);
  decoder.Unpack(in, out1);
  decoder.Unpack(in, out2);
  EXPECT_EQ(first, (Bytes{5, 5}));
  EXPECT_EQ(second, (Bytes{1, 2}));
  EXPECT_TRUE(in.empty());
}

// Decodes `packed` into rows of rowBytes the way the Targa and PCX readers do:
// the source arrives in pieces of at most `piece` more bytes whenever the
// decoder stops for want of data, and each row is filled by as many calls as
// it takes. Rows that the data cannot finish keep 0xEE.
Bytes DecodeInPieces(TDecoder& decoder, const Bytes& packed, std::size_t rows, std::size_t rowBytes,
                     std::size_t piece) {
  Bytes image(rows * rowBytes, E);
  std::size_t start = 0, end = 0;
  decoder.StartUnpacking();
  for (std::size_t r = 0; r < rows; ++r) {
    std::span<std::uint8_t> row(image.data() + r * rowBytes, rowBytes);
    while (!row.empty()) {
      std::span<const std::uint8_t> in(packed.data() + start, end - start);
      const std::size_t before = row.size();
      decoder.Unpack(in, row);
      start = end - in.size();
      if (row.empty()) break;
      if (row.size() == before || in.empty()) {
        if (end == packed.size()) return image;
        end = std::min(packed.size(), end + piece);
      }
    }
  }
  return image;
}

TEST(RleDecoders, PacketsRunOnAcrossRowsAndSourcePieces) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TDecoder>()> make;
    Bytes packed;
    std::size_t rows, rowBytes;
    Bytes expected;
  };
  const Case cases[] = {
      // 16-bit pixels: a run of 3 and a literal of 3 over rows of 2 pixels.
      {"targa16",
       Make<TTargaRLEDecoder>(16),
       {0x82, 0xA1, 0xA2, 0x02, 1, 2, 3, 4, 5, 6},
       3,
       4,
       {0xA1, 0xA2, 0xA1, 0xA2, 0xA1, 0xA2, 1, 2, 3, 4, 5, 6}},
      // A run of 5 over rows of 2 pixels, then a single literal pixel.
      {"targa8", Make<TTargaRLEDecoder>(8), {0x84, 7, 0x00, 9}, 3, 2, {7, 7, 7, 7, 7, 9}},
      {"pcx",
       Make<TPCXRLEDecoder>(),
       {0xC5, 3, 0x10, 0xC0, 0xEE, 0xC1, 0xC9, 0x20},
       4,
       2,
       {3, 3, 3, 3, 3, 0x10, 0xC9, 0x20}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.packed.size(); ++piece) {
      auto decoder = c.make();
      EXPECT_EQ(DecodeInPieces(*decoder, c.packed, c.rows, c.rowBytes, piece), c.expected)
          << c.name << ", pieces of " << piece;
    }
  }
  // Data that ends inside a run leaves the rest of the image alone.
  TPCXRLEDecoder pcx;
  EXPECT_EQ(DecodeInPieces(pcx, {0xC3, 1, 0xC9}, 2, 2, 2), (Bytes{1, 1, 1, E}));
  // StartUnpacking forgets the unfinished packet of the previous image.
  TTargaRLEDecoder targa(8);
  Bytes first(1);
  std::span<std::uint8_t> out(first);
  const Bytes run{0x85, 4};
  std::span<const std::uint8_t> in(run);
  targa.Unpack(in, out);
  EXPECT_EQ(DecodeInPieces(targa, {0x00, 8}, 1, 1, 2), (Bytes{8}));
}

// The PCX decoder takes eight bytes at a time where it can; it must give the
// bytes of the plain rule (a byte with both top bits set counts the next,
// others stand for themselves) for every mix of packets, row length and piece
// of source.
TEST(RleDecoders, PcxMatchesThePlainRuleOnMixedData) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int trial = 0; trial < 200; ++trial) {
    Bytes packed, plain;
    while (plain.size() < 3000) {
      const unsigned kind = next() % 10;
      if (kind < 5) {  // a byte standing for itself
        const auto b = static_cast<std::uint8_t>(next() % 0xC0);
        packed.push_back(b), plain.push_back(b);
      } else {  // a run: mostly of one, some short, some long, some empty
        const unsigned n = kind < 8 ? 1 : kind == 8 ? next() % 9 : next() % 64;
        const auto value = static_cast<std::uint8_t>(next());
        packed.insert(packed.end(), {static_cast<std::uint8_t>(0xC0 | n), value});
        plain.insert(plain.end(), n, value);
      }
    }
    const std::size_t rowBytes = 1 + next() % 700, rows = plain.size() / rowBytes;
    plain.resize(rows * rowBytes);
    TPCXRLEDecoder decoder;
    const std::size_t piece = trial % 2 ? packed.size() : 1 + next() % 64;
    ASSERT_EQ(DecodeInPieces(decoder, packed, rows, rowBytes, piece), plain)
        << "trial " << trial << ", rows of " << rowBytes << ", pieces of " << piece;
  }
}

// ---------------------------------------------------------------------------
// TIFF LZW

// Packs codes most significant bit first.
Bytes PackCodes(std::initializer_list<std::pair<unsigned, unsigned>> codes) {
  Bytes out;
  std::uint64_t bits = 0;
  unsigned held = 0;
  for (auto [code, width] : codes) {
    bits = bits << width | code;
    held += width;
    while (held >= 8) out.push_back(static_cast<std::uint8_t>(bits >> (held - 8))), held -= 8;
  }
  if (held) out.push_back(static_cast<std::uint8_t>(bits << (8 - held)));
  return out;
}

std::string Lzw(const Bytes& packed, std::size_t room = 32) {
  TTIFFLZWDecoder decoder;
  Bytes target = UnpackOnce(decoder, packed, Bytes(room, 0)).target;
  std::string s(target.begin(), target.end());
  return s.substr(0, s.find('\0'));
}

TEST(LzwDecoder, HandPackedCodes) {
  constexpr unsigned C = 256, End = 257;
  struct Case {
    const char* name;
    Bytes packed;
    std::string expected;
  };
  const Case cases[] = {
      {"strings", PackCodes({{C, 9}, {'A', 9}, {'B', 9}, {258, 9}, {End, 9}}), "ABAB"},
      // A code equal to the next free code: previous string + its first byte.
      {"nextFreeCode", PackCodes({{C, 9}, {'A', 9}, {258, 9}, {End, 9}}), "AAA"},
      // The clear after the first codes resets the table: 258 is new again.
      {"clearResets", PackCodes({{C, 9}, {'A', 9}, {'B', 9}, {C, 9}, {'C', 9}, {258, 9}, {End, 9}}),
       "ABCCC"},
      {"endStopsWithInputLeft", PackCodes({{C, 9}, {'A', 9}, {End, 9}, {'B', 9}, {'B', 9}}), "A"},
      {"codeAboveNextFreeDropped", PackCodes({{C, 9}, {'A', 9}, {300, 9}, {'B', 9}, {End, 9}}),
       "AB"},
      {"noLeadingClear", PackCodes({{'X', 9}, {'Y', 9}, {258, 9}, {End, 9}}), "XYXY"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lzw(c.packed), c.expected) << c.name;
}

TEST(LzwDecoder, StringsAreCutAtTheTarget) {
  const Bytes packed = PackCodes({{256, 9}, {'A', 9}, {258, 9}, {259, 9}, {257, 9}});
  TTIFFLZWDecoder decoder;
  EXPECT_EQ(UnpackOnce(decoder, packed, Bytes(4, 0)).target, (Bytes{'A', 'A', 'A', 'A'}));
}

TEST(LzwDecoder, SelfLinkedEntryStaysBounded) {
  // After a clear, 258 (= next free) becomes the previous code and is then
  // entered with itself as prefix; decoding it must end.
  const Bytes packed = PackCodes({{256, 9}, {258, 9}, {'A', 9}, {258, 9}, {257, 9}});
  TTIFFLZWDecoder decoder;
  const Bytes out = UnpackOnce(decoder, packed, Bytes(8192, 0)).target;
  EXPECT_EQ(out[1], 'A');
}

TEST(LzwDecoder, BytesAfterTheLastStringStayZero) {
  // "ABABBA", then the end code or simply the end of the data.
  for (const bool endCode : {true, false}) {
    Bytes packed = PackCodes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {259, 9}});
    if (endCode) packed = PackCodes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {259, 9}, {257, 9}});
    TTIFFLZWDecoder decoder;
    Bytes expected(40, 0);
    const std::string text = "ABABBA";
    std::copy(text.begin(), text.end(), expected.begin());
    EXPECT_EQ(UnpackOnce(decoder, packed, Bytes(40, 0)).target, expected) << endCode;
  }
}

// The 8-bit grey pattern of tests/data/readers/make_fixtures.py.
Bytes GreyPattern() {
  constexpr int kWidth = 96, kHeight = 80;
  Bytes out;
  std::uint32_t x = 12345;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(
        static_cast<std::uint8_t>(i < kWidth * kHeight / 2 ? (x >> 16) & 0xFF : (i / 7) & 0xFF));
  }
  return out;
}

// Decodes every strip of a fixture written by libtiff with the given decoder.
Bytes DecodeFixture(const std::string& name, TDecoder& decoder) {
  const auto tiff = test::ReadTiffStrips(test::DataDir() / "readers" / name);
  EXPECT_TRUE(tiff.has_value()) << name;
  if (!tiff) return {};
  Bytes image;
  decoder.StartUnpacking();
  for (std::size_t s = 0; s < tiff->stripOffsets.size(); ++s) {
    auto packed = tiff->Strip(s);
    Bytes strip(tiff->RowsInStrip(s) * tiff->BytesPerLine());
    std::span<std::uint8_t> out(strip);
    decoder.Unpack(packed, out);
    image.insert(image.end(), strip.begin(), strip.end());
  }
  decoder.FinishUnpacking();
  return image;
}

TEST(LzwDecoder, DecodesLibtiffStripWithClearAndWiderCodes) {
  TTIFFLZWDecoder decoder;
  EXPECT_EQ(DecodeFixture("grey_lzw.tif", decoder), GreyPattern());
}

TEST(PackbitsDecoder, DecodesLibtiffStrip) {
  TPackbitsRLEDecoder decoder;
  EXPECT_EQ(DecodeFixture("grey_packbits.tif", decoder), GreyPattern());
}

// ---------------------------------------------------------------------------
// Deflate

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
  out.resize(size);
  return out;
}

TEST(Lz77Decoder, DecodesLibtiffStrip) {
  TLZ77Decoder decoder(Z_SYNC_FLUSH, true);
  EXPECT_EQ(DecodeFixture("grey_deflate.tif", decoder), GreyPattern());
}

TEST(Lz77Decoder, AutoResetDecodesEveryStripOnItsOwn) {
  TLZ77Decoder decoder(Z_SYNC_FLUSH, true);
  decoder.StartUnpacking();
  for (const Bytes& expected : {Bytes{1, 2, 3}, Bytes{9, 8, 7, 6}}) {
    const Bytes packed = Deflate(expected);
    Bytes target(expected.size());
    std::span<const std::uint8_t> in(packed);
    std::span<std::uint8_t> out(target);
    decoder.Unpack(in, out);
    EXPECT_EQ(target, expected);
    // Both spans moved past what inflate consumed and produced.
    EXPECT_TRUE(in.empty());
    EXPECT_TRUE(out.empty());
  }
  decoder.FinishUnpacking();
}

TEST(Lz77Decoder, WithoutResetNothingFollowsTheEndOfTheStream) {
  TLZ77Decoder decoder(Z_FINISH, false);
  decoder.StartUnpacking();
  const Bytes packed = Deflate({4, 5, 6});
  Bytes first(3), second(3, E);
  std::span<const std::uint8_t> in(packed);
  std::span<std::uint8_t> out(first);
  decoder.Unpack(in, out);
  EXPECT_EQ(first, (Bytes{4, 5, 6}));
  std::span<const std::uint8_t> again(packed);
  std::span<std::uint8_t> out2(second);
  decoder.Unpack(again, out2);
  EXPECT_EQ(second, (Bytes{E, E, E}));
  EXPECT_EQ(again.size(), packed.size());
  decoder.FinishUnpacking();
}

TEST(Lz77Decoder, ChannelsContinueOneStreamInPieces) {
  // Without reset, one stream is inflated across calls until it ends.
  TLZ77Decoder decoder(Z_SYNC_FLUSH, false);
  decoder.StartUnpacking();
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  const Bytes packed = Deflate(data);
  std::span<const std::uint8_t> in(packed);
  Bytes a(600), b(400);
  std::span<std::uint8_t> outA(a), outB(b);
  decoder.Unpack(in, outA);
  decoder.Unpack(in, outB);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, data);
}

TEST(Lz77Decoder, CorruptDataIsRecordedSilently) {
  TLZ77Decoder decoder(Z_SYNC_FLUSH, true);
  const Bytes garbage{0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(UnpackOnce(decoder, garbage, Bytes(4, E)).target, (Bytes{E, E, E, E}));
}

// ---------------------------------------------------------------------------
// ThunderScan

Bytes Thunder(std::uint32_t width, const Bytes& packed, std::size_t room) {
  TThunderDecoder decoder(width);
  return UnpackOnce(decoder, packed, Bytes(room, E)).target;
}

TEST(ThunderDecoder, Codes) {
  struct Case {
    const char* name;
    std::uint32_t width;
    Bytes packed;
    std::size_t room;
    Bytes expected;
  };
  const Case cases[] = {
      {"raw", 4, {0xC5, 0xCA, 0xC1}, 2, {0x5A, 0x10}},
      // A run of 4 of the last pixel, doubled into both nibbles.
      {"evenRun", 6, {0xC7, 0xC7, 0x04}, 3, {0x77, 0x77, 0x77}},
      // An odd run leaves the low nibble of its last byte zero; the next pixel fills it.
      {"oddRun", 4, {0xC3, 0x02, 0xC9}, 2, {0x33, 0x39}},
      {"oddRunAtRowEnd", 3, {0xC3, 0x02}, 2, {0x33, 0x30}},
      // After an odd pixel count the run first completes the half byte.
      {"runAfterOddCount", 4, {0xC6, 0x03}, 2, {0x66, 0x66}},
      // 2-bit deltas (+1, -1, +0) from the last pixel.
      {"twoBitDeltas", 4, {0xC8, 0x5C}, 2, {0x89, 0x88}},
      {"twoBitCode2SetsNothing", 2, {0xC8, 0x68}, 1, {0x88}},
      // 3-bit deltas: +3, -2, then code 4 (nothing) and +2.
      {"threeBitDeltas", 4, {0xC1, 0x9E, 0xA2}, 2, {0x14, 0x24}},
      // Each row starts again from a last pixel of 0.
      {"rowsStartFromZero", 2, {0xC9, 0xC9, 0x50}, 2, {0x99, 0x11}},
      {"deltaWrapsToFourBits", 2, {0xCF, 0x50}, 1, {0xF0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Thunder(c.width, c.packed, c.room), c.expected) << c.name;
}

TEST(ThunderDecoder, LongRunStaysInsideItsRow) {
  // A run of 63 in a row of 4 pixels writes only that row.
  EXPECT_EQ(Thunder(4, {0xC2, 0x3F}, 4), (Bytes{0x22, 0x22, E, E}));
}

}  // namespace
}  // namespace pinchpic
