// Paint Shop Pro reader: hand-made files of both block layouts with exact
// pixels, the corpus files, damaged files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "platform/streams.h"
#include "platform/zlib_stream.h"
#include "readers/picture_load.h"
#include "readers/formats/psp.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Writes the low byte first, so Put16(b, 0x1234) appends 0x34 then 0x12; only the low 16 bits of v
// are kept.
void Put16(Bytes& b, unsigned v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
// Little-endian as well: the low half goes first through Put16, so 0x00010002 becomes 02 00 01 00.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// The Paint Shop Pro run-length form: k < 128 copies k bytes, k >= 128
// repeats the next byte k - 128 times.
Bytes RunLength(const Bytes& data) {
  Bytes out;
  // Each pass measures the run of equal bytes at i, capped at 127 so that 128 + run never passes
  // 255. A run of two or more becomes its count byte and the value, and a lone byte becomes a
  // literal of length 1, so {5, 5, 5, 7} packs to {131, 5, 1, 7}.
  for (std::size_t i = 0; i < data.size();) {
    std::size_t run = 1;
    while (i + run < data.size() && run < 127 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.insert(out.end(), {std::uint8_t(128 + run), data[i]});
      i += run;
    } else {
      out.insert(out.end(), {1, data[i]});
      ++i;
    }
  }
  return out;
}

// A channel as the builder holds it; Psp::Packed packs the data only when the file is built.
struct Channel {
  unsigned type;                         // 0 composite or mask, 1 red, 2 green, 3 blue
  Bytes data;                            // unpacked
  // Setting this apart from the data's size lets a test store lengths that disagree, as the
  // short-channel case does.
  std::int64_t uncompressedLength = -1;  // as stored; -1: the data's size
};

struct Layer {
  unsigned type;  // version 3: 0 raster; later: 0 or 1 raster, 2 and above other
  std::vector<Channel> channels;
};

// Describes a file to build; the defaults give a version 3, 2 x 2, 24-bit, uncompressed picture
// with no palette and no layers.
struct Psp {
  unsigned version = 3;
  unsigned width = 2, height = 2, depth = 24, compression = 0;
  bool gray = false;
  Bytes palette;  // 4-byte entries: blue, green, red, reserved
  std::vector<Layer> layers;

  // A block is the marker "~BK" and a zero byte, the 16-bit id, the 32-bit initial length in
  // version 3 only, then the 32-bit content length, so its header takes 14 bytes in version 3 and
  // 10 bytes later.
  Bytes Block(unsigned id, const Bytes& content, std::uint32_t initial = 0) const {
    Bytes b{'~', 'B', 'K', 0};
    Put16(b, id);
    if (version == 3) Put32(b, initial);
    Put32(b, std::uint32_t(content.size()));
    Append(b, content);
    return b;
  }

  // Compression 1 packs with RunLength, and 2 deflates the data whole, failing the test if that
  // fails; any other value, such as the 3 of the JPEG case, leaves the data as it is.
  Bytes Packed(const Bytes& data) const {
    if (compression == 1) return RunLength(data);
    if (compression == 2) {
      std::vector<std::uint8_t> out;
      EXPECT_TRUE(DeflateWhole(data, 9, out));
      return out;
    }
    return data;
  }

  // Writes the file header, the attributes block, a creator block, a palette block when there is a
  // palette, and one block 3 holding a block 4 per layer, each with a block 5 per channel.
  Bytes Build() const {
    Bytes b;
    const std::string text = "Paint Shop Pro Image File\n\x1a";
    b.assign(text.begin(), text.end());
    // The signature is padded with zeros to 32 bytes and followed by the 16-bit version and a
    // 16-bit zero, so the first block starts at offset 36.
    b.resize(32, 0);
    Put16(b, version);
    Put16(b, 0);

    Bytes attributes;
    // From version 4 on the fields are led by their own length: 4 + 38 + 4 = 46. The 38 given as
    // the initial length in version 3 counts the same fields without the leading and trailing
    // 32-bit words.
    if (version >= 4) Put32(attributes, 46);
    Put32(attributes, width);
    Put32(attributes, height);
    const double resolution = 100.0;  // pixels per centimetre
    std::uint64_t bits;
    // The double's bit pattern is written as a little-endian 64-bit integer, low word first.
    std::memcpy(&bits, &resolution, 8);
    Put32(attributes, std::uint32_t(bits));
    Put32(attributes, std::uint32_t(bits >> 32));
    // The 2 marks the resolution as per centimetre; the header test reads the 100 back as 254.
    attributes.push_back(2);
    Put16(attributes, compression);
    Put16(attributes, depth);
    Put16(attributes, 1);
    // Colour count of 2 to the depth; it is followed by the grey flag, the image byte count width
    // * height * 3, a zero and the layer count.
    Put32(attributes, depth == 24 ? 1u << 24 : 1u << depth);
    attributes.push_back(gray ? 1 : 0);
    Put32(attributes, width * height * 3);
    Put32(attributes, 0);
    Put16(attributes, unsigned(layers.size()));
    if (version >= 4) Put32(attributes, 0);
    Append(b, Block(0, attributes, 38));
    Append(b, Block(1, Bytes(20, 0)));  // creator information, stepped over

    if (!palette.empty()) {
      Bytes content;
      // Palette content is a leading 32-bit 8 from version 4 on, then the entry count, which is
      // size / 4 because each entry takes four bytes.
      if (version >= 4) Put32(content, 8);
      Put32(content, std::uint32_t(palette.size() / 4));
      Append(content, palette);
      Append(b, Block(2, content));
    }
    Bytes bank;
    for (const Layer& layer : layers) {
      Bytes content;
      // A version 3 layer has a 256-byte name, 115 info bytes whose first is the layer type, a
      // 16-bit 1 and the channel count: 256 + 115 + 2 + 2 = 375, the initial length passed to its
      // block below.
      if (version == 3) {
        content.resize(256, 'n');
        Bytes info(115, 0);
        info[0] = std::uint8_t(layer.type);
        Append(content, info);
        Put16(content, 1);
        Put16(content, unsigned(layer.channels.size()));
      } else {
        const std::string name = "Layer";
        // The leading length counts itself, the name length, the name and the info bytes: 4 + 2 +
        // 5 + 124 = 135.
        Put32(content, std::uint32_t(4 + 2 + name.size() + 115 + 9));  // 9 later bytes
        Put16(content, unsigned(name.size()));
        content.insert(content.end(), name.begin(), name.end());
        Bytes info(115 + 9, 0);
        info[0] = std::uint8_t(layer.type);
        Append(content, info);
        Put32(content, 8);
        Put16(content, 1);
        Put16(content, unsigned(layer.channels.size()));
      }
      for (const Channel& c : layer.channels) {
        const Bytes packed = Packed(c.data);
        Bytes ch;
        // The channel header holds the length 16 (version 4 on), the packed size, the unpacked
        // size, a zero and the type; without the leading word these are the 12 bytes given as the
        // version 3 initial length.
        if (version >= 4) Put32(ch, 16);
        Put32(ch, std::uint32_t(packed.size()));
        // The packed size always comes from the packed bytes, so an overridden length makes the
        // two stored sizes disagree.
        Put32(ch, std::uint32_t(c.uncompressedLength < 0 ? c.data.size() : c.uncompressedLength));
        Put16(ch, 0);
        Put16(ch, c.type);
        Append(ch, packed);
        Append(content, Block(5, ch, 12));
      }
      Append(bank, Block(4, content, 375));
    }
    // All layer blocks go into one block 3, which ends the file.
    Append(b, Block(3, bank));
    return b;
  }
};

// Channel planes of the 3 x 2 test picture in row order; kRgb interleaves them pixel by pixel, red
// first.
const Bytes kRed{10, 20, 30, 40, 50, 60}, kGreen{11, 21, 31, 41, 51, 61},
    kBlue{12, 22, 32, 42, 52, 62}, kMask{255, 0, 255, 0, 255, 0};
const Bytes kRgb{10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};

Psp RgbFile(unsigned version, unsigned compression) {
  Psp p;
  p.version = version;
  p.width = 3;
  p.compression = compression;
  // One layer, of type 0 in version 3 and 1 later (both raster per the Layer comment), with red,
  // green and blue channels; the default height of 2 gives six pixels.
  p.layers = {{version == 3 ? 0u : 1u, {{1, kRed}, {2, kGreen}, {3, kBlue}}}};
  return p;
}

TEST(PspReader, BothLayoutsAndEveryCompressionGiveTheSamePixels) {
  // Two layouts times three compressions give six files, each of which must yield kRgb at 24 bits
  // with no incomplete mark.
  for (unsigned version : {3u, 5u}) {
    for (unsigned compression : {0u, 1u, 2u}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", compression " +
                   std::to_string(compression));
      const test::LoadOutcome r = test::LoadPicture(RgbFile(version, compression).Build(), "psp");
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.className, "TPSPGraphic");
      EXPECT_EQ(r.image.width, 3);
      EXPECT_EQ(r.image.height, 2);
      EXPECT_EQ(r.pixelFormatBits, 24);
      EXPECT_EQ(r.image.rgb, kRgb);
      EXPECT_EQ(r.incomplete, "");
    }
  }
}

TEST(PspReader, HeaderFillsTheRecord) {
  Psp psp = RgbFile(5, 2);
  TMemoryStream stream(psp.Build());
  TPSPGraphic g;
  ASSERT_TRUE(g.ReadHeader(stream, 0));
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.Version, 5u);
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.Layout, slRGB);
  EXPECT_EQ(p.BitsPerPixel, 24);
  // Compression code 2, the deflated form that Packed writes, is reported as ctLZ77.
  EXPECT_EQ(p.Compression, ctLZ77);
  EXPECT_FLOAT_EQ(p.XResolution, 254.0f);  // 100 per centimetre
  // The stream is left after the attributes block: at the creator block.
  std::uint8_t marker[4];
  stream.ReadBuffer(marker, 4);
  EXPECT_EQ(marker[0], '~');
  stream.SetPosition(0);
  // RecognizesStream must leave the position where it found it, here 0.
  EXPECT_TRUE(TPSPGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);
}

TEST(PspReader, LayersChannelsAndPalettes) {
  Bytes palette;
  // Entry i has blue i, green 100 and red 200 + i, so index 3 gives RGB 203, 100, 3, the first
  // pixel of the indexed case.
  for (int i = 0; i < 4; ++i)
    for (const int sample : {i, 100, 200 + i, 0}) palette.push_back(std::uint8_t(sample));
  struct Case {
    const char* what;
    Psp psp;
    Bytes rgb;
    int bits;
  };
  Psp masked = RgbFile(5, 1);
  // The added type 0 channel on an RGB layer is taken as transparency: the colours stay kRgb and
  // the format becomes 32 bits.
  masked.layers[0].channels.push_back({0, kMask});
  // A vector layer first: the next raster layer is read.
  Psp vectorFirst = RgbFile(5, 0);
  vectorFirst.layers.insert(vectorFirst.layers.begin(), Layer{3, {{1, Bytes(6, 99)}}});
  Psp nonRasterV3 = RgbFile(3, 0);
  // In version 3 only type 0 is raster, so this type 1 layer filled with 99 must be passed over.
  nonRasterV3.layers.insert(nonRasterV3.layers.begin(), Layer{1, {{1, Bytes(6, 99)}}});
  // Channels of other types are stepped over.
  Psp extraChannel = RgbFile(3, 2);
  extraChannel.layers[0].channels.insert(extraChannel.layers[0].channels.begin(), {7, Bytes(6, 1)});
  // A channel shorter than the picture is padded with zeros; the stored
  // lengths are both honoured (the smaller wins, the rest is skipped).
  Psp shortChannel = RgbFile(3, 0);
  // Red keeps only 10, 20, 30, 40, so pixels 4 and 5 get red 0.
  shortChannel.layers[0].channels[0].data.resize(4);
  // Green stores 3 as its unpacked length while 6 bytes are stored; only 11, 21, 31 are used and
  // the rest is skipped, so blue still starts in the right place.
  shortChannel.layers[0].channels[1].uncompressedLength = 3;
  Psp indexed;
  // A 4 x 1 picture at 8 bits, whose composite values 3, 2, 1, 0 pick palette entries.
  indexed.width = 4, indexed.height = 1, indexed.depth = 8, indexed.palette = palette;
  indexed.layers = {{0, {{0, {3, 2, 1, 0}}}}};
  Psp bilevel = indexed;
  bilevel.depth = 1, bilevel.width = 10;
  // This leaves two palette entries. Bits are read high bit first, so 0b10100000 then 0b01 give
  // indices 1 0 1 0 0 0 0 0 0 1 for the ten pixels of the single row.
  bilevel.palette.resize(8);
  bilevel.layers = {{0, {{0, {0b10100000, 0b01000000}}}}};
  Psp gray;
  // A grey picture with no palette, where each value becomes equal red, green and blue.
  gray.version = 4, gray.width = 2, gray.height = 1, gray.depth = 8, gray.gray = true;
  gray.layers = {{0, {{0, {7, 250}}}}};

  const Case cases[] = {
      {"transparency mask", masked, kRgb, 32},
      {"vector layer first", vectorFirst, kRgb, 24},
      {"version 3 non-raster layer first", nonRasterV3, kRgb, 24},
      {"channel of another type", extraChannel, kRgb, 24},
      {"short channels",
       shortChannel,
       {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 0, 42, 0, 0, 52, 0, 0, 62},
       24},
      {"indexed", indexed, {203, 100, 3, 202, 100, 2, 201, 100, 1, 200, 100, 0}, 8},
      {"1-bit",
       bilevel,
       {201, 100, 1, 200, 100, 0, 201, 100, 1, 200, 100, 0, 200, 100, 0,
        200, 100, 0, 200, 100, 0, 200, 100, 0, 200, 100, 0, 201, 100, 1},
       1},
      {"grey", gray, {7, 7, 7, 250, 250, 250}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::LoadOutcome r = test::LoadPicture(c.psp.Build(), "psp");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.rgb, c.rgb);
    EXPECT_EQ(r.pixelFormatBits, c.bits);
    EXPECT_EQ(r.incomplete, "");
  }
}

TEST(PspReader, BadFilesGiveTheirMessages) {
  const std::string invalid = "Cannot load image. Invalid or unexpected PSP image format.";
  const std::string colour = "Invalid color format in PSP file.";
  const std::string read = "Stream read error in PSP file.";
  // with builds the good version 3 file after a change to its description; patched overwrites
  // bytes of the built file at an offset.
  auto with = [](auto change) {
    Psp p = RgbFile(3, 0);
    change(p);
    return p.Build();
  };
  const Bytes good = RgbFile(3, 0).Build();
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  // Attribute fields of version 3 start at 36 + 14.
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // Offset 50 is the width, followed by the height. The pixel-limit case makes both 0x00010000
  // (65536); the next keeps that width with height 256, 16777216 pixels, within the limit but far
  // more than the file holds. Offset 46 is the attributes block's content length, after the
  // marker, id and initial length, here set to 0x01000000. The 37-byte file is the 36-byte header
  // plus one marker byte.
  const Case cases[] = {
      {"no signature", patched(0, {'X'}), invalid},
      {"version 2", with([](Psp& p) { p.version = 2; }), invalid},
      {"only the file header", Bytes(good.begin(), good.begin() + 37), read},
      {"16-bit samples", with([](Psp& p) { p.depth = 16; }), colour},
      {"JPEG channels", with([](Psp& p) { p.compression = 3; }),
       "Cannot load image. The compression scheme is not supported for PSP files."},
      {"no blue channel", with([](Psp& p) { p.layers[0].channels.pop_back(); }), colour},
      {"no layer", with([](Psp& p) { p.layers.clear(); }), colour},
      {"indexed without a composite channel", with([](Psp& p) {
         p.depth = 8, p.layers[0].channels = {{1, kRed}};
       }),
       colour},
      {"beyond the pixel limit", patched(50, {0, 0, 1, 0, 0, 0, 1, 0}),
       "Image of 65536 x 65536 pixels exceeds the size limit"},
      {"more pixels than the file can hold", patched(50, {0, 0, 1, 0, 0, 1, 0, 0}), read},
      {"attributes block longer than the file", patched(46, {0, 0, 0, 1}), read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::LoadOutcome r = test::LoadPicture(c.file, "psp");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.message);
  }
}

TEST(PspReader, ChannelDataCutShortGivesAnIncompletePicture) {
  for (unsigned compression : {0u, 1u}) {
    // Uncompressed, the cut drops the blue samples 52 and 62; run-length coded, it drops the
    // literal pair 1, 62. Either way only trailing blue is lost.
    Psp psp = RgbFile(3, compression);
    Bytes file = psp.Build();
    file.resize(file.size() - 2);  // the blue channel's last two bytes
    const test::LoadOutcome r = test::LoadPicture(file, "psp");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.incomplete, "the file ends early");
    EXPECT_EQ(r.image.rgb[2], 12);  // the first pixel's blue is there
    EXPECT_EQ(r.image.rgb[17], 0);  // the last one's is not
  }
}

// The corpus files (format version 3, one raster layer) were checked by eye;
// the run-length file must give exactly the pixels of its uncompressed twin,
// and every prefix must end in a picture, an incomplete mark or a clean error.
TEST(PspReader, CorpusFiles) {
  PINCHPIC_REQUIRE_CORPUS("psp");
  const fs::path dir = test::CorpusDir() / "psp";
  const test::LoadOutcome raw = test::LoadPictureFile(dir / "PSP_Uncompressed.psp");
  const test::LoadOutcome rle = test::LoadPictureFile(dir / "PSP_RLE.psp");
  ASSERT_TRUE(raw.ok()) << raw.error;
  ASSERT_TRUE(rle.ok()) << rle.error;
  EXPECT_EQ(raw.image.width, 200);
  EXPECT_EQ(raw.image.height, 286);
  EXPECT_TRUE(test::SameRgb(rle.image, raw.image));
  // The top left corner is the dark blue of the sky.
  EXPECT_LT(raw.image.rgb[0], raw.image.rgb[2]);

  for (const char* name : {"PSP_Uncompressed.psp", "PSP_RLE.psp"}) {
    // The counts are printed for inspection; at least one prefix must end incomplete and at least
    // one must be refused.
    const auto counts = test::RegistrySweep(test::ReadFileBytes(dir / name), "psp", {4096, 150});
    std::printf("%s prefixes: %d pictures, %d incomplete, %d empty, %d errors\n", name,
                counts.pictures, counts.incomplete, counts.empty, counts.refused);
    EXPECT_GT(counts.incomplete, 0);
    EXPECT_GT(counts.refused, 0);
  }
}

}  // namespace
}  // namespace pinchpic
