// The image data encoders: exact bytes for small frames, clear codes, interlaced
// order, sub-block packing, and code streams that decoders read back exactly.
#include <random>

#include "gif/gif_errors.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

// Runs one encoder over a frame into a fresh memory stream and returns everything it wrote: the
// minimum code size byte, the sub-blocks and the 0 terminator. The encoder is taken by rvalue
// reference so a temporary such as TLZWEncoder() can be passed. maxColor is the colour table size:
// a pixel value equal to it or above is refused (see the colour table test).
Bytes Encode(TGIFEncoder&& encoder, int bits, int width, int height, bool interlaced,
             const std::uint8_t* data, int maxColor) {
  TMemoryStream stream;
  encoder.EncodeFrame(stream, bits, width, height, interlaced, data, maxColor);
  return stream.Bytes();
}

// Pixels start at 0xEE, so any pixel the decoder never reaches shows up as a mismatch against the
// source. Warnings are dropped because these streams come from the encoders.
Bytes Decode(const Bytes& encoded, int width, int height, bool interlaced) {
  Bytes pixels(static_cast<std::size_t>(width) * height, 0xEE);
  TMemoryStream stream(encoded);
  DecodeImageData(stream, pixels.data(), width, height, interlaced, [](const char*) {});
  return pixels;
}

TEST(LzwEncoder, OneByOneFrameIsClearPixelEndInFourBytes) {
  // Worked bits: 256 occupies bits 0–8, so only bit 8 is set (0x01 in the second byte). The 0
  // fills bits 9–17. 257 sets bits 18 and 26, bit 2 of the third and fourth bytes, giving 0x04
  // 0x04. The leading 4 is the sub-block length and the final 0 the terminator.
  const std::uint8_t pixel = 0;
  // Codes 256, 0, 257 at 9 bits, least significant bit first.
  EXPECT_EQ(Encode(TLZWEncoder(), 8, 1, 1, false, &pixel, 256),
            (Bytes{8, 4, 0x00, 0x01, 0x04, 0x04, 0}));
}

TEST(LzwEncoder, MinimumCodeSizeIsAtLeastTwo) {
  const std::uint8_t pixel = 0;
  // front() is the minimum code size byte: sizes of 2 and above are kept, and 1 or 0 are raised to
  // 2.
  for (auto [bits, expected] : {std::pair{8, 8}, {5, 5}, {2, 2}, {1, 2}, {0, 2}})
    EXPECT_EQ(Encode(TLZWEncoder(), bits, 1, 1, false, &pixel, 256).front(), expected) << bits;
}

TEST(LzwEncoder, WithoutPixelsWritesOnlyTheEndCode) {
  const std::uint8_t pixel = 0;
  // End code 257 at 9 bits: 0x01 0x01.
  const Bytes expected{8, 2, 0x01, 0x01, 0};
  // A null pixel pointer, a zero width and a zero height each give the same bytes, with no clear
  // code before the end code. The run-length encoder matches on zero height.
  EXPECT_EQ(Encode(TLZWEncoder(), 8, 1, 1, false, nullptr, 256), expected);
  EXPECT_EQ(Encode(TLZWEncoder(), 8, 0, 1, false, &pixel, 256), expected);
  EXPECT_EQ(Encode(TLZWEncoder(), 8, 1, 0, false, &pixel, 256), expected);
  EXPECT_EQ(Encode(TRLEEncoder(), 8, 1, 0, false, &pixel, 256), expected);
}

TEST(LzwEncoder, InterlacedRowsGoInPassOrder) {
  const std::uint8_t rows[3] = {0, 1, 2};  // one pixel per row
  // Height 3 interlaced: pass 1 takes row 0, pass 2 takes none, pass 3 takes row 2 and pass 4
  // takes row 1. With code size 2, clear is 4 and end is 5.
  Bytes encoded = Encode(TLZWEncoder(), 2, 1, 3, true, rows, 4);
  // Position 1 skips the minimum code size byte; JoinSubBlocks moves pos past the sub-blocks it
  // joins.
  std::size_t pos = 1;
  EXPECT_EQ(ReadCodes(JoinSubBlocks(encoded, pos), 2), (std::vector<int>{4, 0, 2, 1, 5}));
  encoded = Encode(TLZWEncoder(), 2, 1, 1, true, rows, 4);
  pos = 1;
  EXPECT_EQ(ReadCodes(JoinSubBlocks(encoded, pos), 2), (std::vector<int>{4, 0, 5}));
  // Taller frames: every row exactly once, read back into place by the decoder.
  Bytes pixels(7 * 21);
  // Each row holds its own row number, so a row placed in the wrong pass changes the decoded
  // values. 21 rows reach every pass.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 7);
  EXPECT_EQ(Decode(Encode(TLZWEncoder(), 8, 7, 21, true, pixels.data(), 256), 7, 21, true), pixels);
}

TEST(LzwEncoder, ClearGoesOutExactlyWhenCode4095WouldBeNeeded) {
  std::mt19937 random(7);
  // Random 8-bit noise seldom repeats long strings, so the table fills quickly and 40000 pixels
  // produce at least three clears.
  Bytes pixels(40000);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  const Bytes encoded = Encode(TLZWEncoder(), 8, 200, 200, false, pixels.data(), 256);
  std::size_t pos = 1;
  const std::vector<int> codes = ReadCodes(JoinSubBlocks(encoded, pos), 8);
  // The terminator must be the very last byte of the output.
  ASSERT_EQ(pos, encoded.size());
  // Between clears: 3837 new strings (codes 258..4094) take 3838 codes.
  std::vector<std::size_t> clears;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == 256) clears.push_back(i);
  ASSERT_GE(clears.size(), 3u);
  // The difference of two clear positions minus 1 leaves out the clear itself. The first code
  // after a clear defines nothing and each later one defines one entry, so 1 + 3837 = 3838.
  for (std::size_t k = 1; k < clears.size(); ++k) EXPECT_EQ(clears[k] - clears[k - 1] - 1, 3838u);
  EXPECT_EQ(codes.back(), 257);
  // The clear goes out before entry 4095 would be defined, so no code reaches 4095.
  EXPECT_LT(*std::max_element(codes.begin(), codes.end()), 4095);
  EXPECT_EQ(Decode(encoded, 200, 200, false), pixels);
}

TEST(LzwEncoder, SubBlocksHold255BytesButTheLast) {
  Bytes pixels(100000);
  std::mt19937 random(3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random() % 16);
  const Bytes encoded = Encode(TLZWEncoder(), 4, 1000, 100, false, pixels.data(), 16);
  std::size_t pos = 1, blocks = 0;
  // Walks the sub-blocks by their length bytes. A block followed by another nonzero length must be
  // a full 255 bytes; only the last one may be shorter.
  while (encoded[pos] != 0) {
    const std::size_t size = encoded[pos];
    pos += size + 1;
    ++blocks;
    if (encoded[pos] != 0) {
      EXPECT_EQ(size, 255u) << "block " << blocks;
    }
  }
  // The 0 that ends the walk must be the final byte of the output.
  EXPECT_EQ(pos + 1, encoded.size());
  // 100000 random 4-bit pixels give enough data for the full-block check to mean something.
  EXPECT_GT(blocks, 10u);
}

TEST(LzwEncoder, PixelOutsideTheColourTableFails) {
  // With maxColor 4 the valid values are 0..3, so the third pixel, 4, must be refused, and both
  // encoders fail with the same text.
  const std::uint8_t pixels[4] = {0, 1, 4, 2};
  TMemoryStream stream;
  EXPECT_EQ(ErrorOf([&] { TLZWEncoder().EncodeFrame(stream, 2, 4, 1, false, pixels, 4); }),
            "Color not in color table");
  EXPECT_EQ(ErrorOf([&] { TRLEEncoder().EncodeFrame(stream, 2, 4, 1, false, pixels, 4); }),
            "Color not in color table");
}

TEST(LzwEncoder, SubBlockWriterIsWriteOnly) {
  TMemoryStream out;
  // The writer packs bytes written to it into sub-blocks on out. Reading and seeking throw.
  TGIFWriter writer(out);
  std::uint8_t b = 0;
  EXPECT_EQ(ErrorOf([&] { writer.Read(&b, 1); }), "Invalid stream operation");
  EXPECT_EQ(ErrorOf([&] { writer.Seek(0, TSeekOrigin::soBeginning); }), "Invalid stream operation");
  writer.WriteByte(7);
  // Close flushes the one pending byte as a sub-block of length 1. It adds no terminator, as the
  // expected bytes show.
  writer.Close();
  EXPECT_EQ(out.Bytes(), (Bytes{1, 7}));
}

// Pixel patterns for the round trips: long runs, short runs, noise, one colour.
struct Pattern {
  const char* name;
  // bits is the colour depth; every pixel value is below 1 << bits.
  int bits, width, height;
  bool interlaced;
  Bytes pixels;
};

std::vector<Pattern> Patterns() {
  std::vector<Pattern> out;
  std::mt19937 random(11);
  // Fills the frame with runs of one random colour. Each run's length is drawn from 1..maxRun, and
  // the last run is cut at the end of the frame. All patterns share one generator seeded with 11,
  // so the same calls in the same order give the same pixels on every run.
  auto runs = [&](int bits, int width, int height, int maxRun, bool interlaced, const char* name) {
    Pattern p{name,   bits,       width,
              height, interlaced, Bytes(static_cast<std::size_t>(width) * height)};
    for (std::size_t i = 0; i < p.pixels.size();) {
      // For example, maxRun 3 gives lengths 1, 2 or 3.
      const std::size_t len = 1 + random() % static_cast<unsigned>(maxRun);
      const auto colour = static_cast<std::uint8_t>(random() % (1u << bits));
      for (std::size_t k = 0; k < len && i < p.pixels.size(); ++k) p.pixels[i++] = colour;
    }
    return p;
  };
  out.push_back(runs(8, 300, 200, 3, false, "noise 8 bits"));
  out.push_back(runs(8, 300, 200, 40, false, "short runs 8 bits"));
  out.push_back(runs(1, 257, 131, 5000, false, "long runs 1 bit"));
  out.push_back(runs(2, 128, 128, 700, true, "runs 2 bits interlaced"));
  out.push_back(runs(4, 640, 480, 20000, false, "very long runs 4 bits"));
  out.push_back(runs(3, 99, 77, 2, false, "noise 3 bits"));
  // A million equal pixels build the longest strings the table can hold.
  out.push_back(Pattern{"one colour", 8, 1000, 1000, false, Bytes(1000000, 200)});
  return out;
}

TEST(LzwEncoder, BothEncodersRoundTripThroughOurDecoder) {
  for (const Pattern& p : Patterns()) {
    for (bool rle : {false, true}) {
      // The colour table size is 1 << bits, so every value a pattern can hold is in range.
      const Bytes encoded = rle ? Encode(TRLEEncoder(), p.bits, p.width, p.height, p.interlaced,
                                         p.pixels.data(), 1 << p.bits)
                                : Encode(TLZWEncoder(), p.bits, p.width, p.height, p.interlaced,
                                         p.pixels.data(), 1 << p.bits);
      EXPECT_EQ(Decode(encoded, p.width, p.height, p.interlaced), p.pixels)
          << p.name << (rle ? " (run-length)" : " (LZW)");
    }
  }
}

// The same streams in GIF files, read back by Pillow to the indices we wrote.
TEST(LzwEncoder, BothEncodersRoundTripThroughPillow) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  for (const Pattern& p : Patterns()) {
    for (bool rle : {false, true}) {
      const Bytes encoded = rle ? Encode(TRLEEncoder(), p.bits, p.width, p.height, p.interlaced,
                                         p.pixels.data(), 1 << p.bits)
                                : Encode(TLZWEncoder(), p.bits, p.width, p.height, p.interlaced,
                                         p.pixels.data(), 1 << p.bits);
      // A grey palette whose size matches the depth. i * 0x010101 puts i into each of red, green
      // and blue, which stays within a byte for i up to 255.
      std::vector<std::uint32_t> grays(1u << p.bits);
      for (std::size_t i = 0; i < grays.size(); ++i)
        grays[i] = static_cast<std::uint32_t>(i * 0x010101);
      Bytes file = Header(p.width, p.height, grays);
      // Image descriptor: separator 0x2C, left and top 0, then width and height as 16-bit values.
      // The packed byte sets only the interlace flag 0x40, with no local colour table. After the
      // encoded data, 0x3B ends the file.
      Bytes descriptor{0x2C};
      AppendU16(descriptor, 0);
      AppendU16(descriptor, 0);
      AppendU16(descriptor, p.width);
      AppendU16(descriptor, p.height);
      Append(descriptor, {p.interlaced ? 0x40 : 0});
      file = Concat({file, descriptor, encoded, Bytes{0x3B}});
      const auto path = dir / "pattern.gif";
      WriteFileBytes(path, file);
      // Palette indices are compared rather than colours, so the palette plays no part in the
      // match.
      EXPECT_EQ(PillowIndices(path), p.pixels) << p.name << (rle ? " (run-length)" : " (LZW)");
    }
  }
}

}  // namespace
}  // namespace pinchpic::test
