// The TIFF reader and the EPS preview reader: small files made here with exact
// pixels, bad input, truncation, and the shared corpus compared with libtiff.
#include "readers/formats/tiff.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/checked_math.h"
#include "platform/picture.h"
#include "readers/decoders/fax_decoders.h"
#include "readers/picture_load.h"
#include "formats/format_table.h"
#include "readers/formats/tiff_directory.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes TIFF files: the header, the strips, the values that do not fit their
// entries, then the one directory (sorted by tag). Strip offsets and byte
// counts are filled in from the strips unless set by hand.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian) {}

  TiffBuilder& Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
    m_fields[tag] = {type, std::move(values), {}};
    return *this;
  }
  TiffBuilder& Short(std::uint16_t tag, std::uint32_t v) { return Set(tag, 3, {v}); }
  TiffBuilder& Long(std::uint16_t tag, std::uint32_t v) { return Set(tag, 4, {v}); }
  TiffBuilder& Rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    return Set(tag, 5, {numerator, denominator});
  }
  TiffBuilder& Remove(std::uint16_t tag) {
    m_fields.erase(tag);
    return *this;
  }
  // Width, height, bits, samples, photometric; no compression, one strip.
  TiffBuilder& Image(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                     std::uint32_t samples, std::uint32_t photometric) {
    Long(256, width).Long(257, height).Set(258, 3, std::vector<std::uint32_t>(samples, bits));
    Short(259, 1).Short(262, photometric).Short(277, samples).Long(278, height);
    return *this;
  }
  TiffBuilder& Strips(std::vector<Bytes> strips, bool counts = true) {
    m_strips = std::move(strips);
    m_counts = counts;
    return *this;
  }

  Bytes Build() const {
    Bytes out = m_big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Put(out, 42, 2);
    Put(out, 0, 4);  // first directory, patched below
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& s : m_strips) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      counts.push_back(static_cast<std::uint32_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    std::map<std::uint16_t, Field> fields = m_fields;
    if (!m_strips.empty() && !fields.count(273)) fields[273] = {4, offsets, {}};
    if (!m_strips.empty() && m_counts && !fields.count(279)) fields[279] = {4, counts, {}};
    // Values that do not fit the 4-byte field go before the directory.
    std::map<std::uint16_t, std::uint32_t> valueOffsets;
    for (const auto& [tag, f] : fields) {
      const Bytes v = Values(f);
      if (v.size() <= 4) continue;
      if (out.size() % 2) out.push_back(0);
      valueOffsets[tag] = static_cast<std::uint32_t>(out.size());
      out.insert(out.end(), v.begin(), v.end());
    }
    if (out.size() % 2) out.push_back(0);
    const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
      out[4 + i] =
          static_cast<std::uint8_t>(m_big ? directory >> (24 - 8 * i) : directory >> (8 * i));
    Put(out, fields.size(), 2);
    for (const auto& [tag, f] : fields) {
      Put(out, tag, 2);
      Put(out, f.type, 2);
      Put(out, f.type == 5 ? f.values.size() / 2 : f.values.size(), 4);
      Bytes v = Values(f);
      if (v.size() <= 4) {
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        Put(out, valueOffsets[tag], 4);
      }
    }
    Put(out, m_next, 4);
    return out;
  }

  TiffBuilder& Next(std::uint32_t offset) {
    m_next = offset;
    return *this;
  }

 private:
  struct Field {
    std::uint16_t type;
    std::vector<std::uint32_t> values;
    Bytes raw;
  };
  void Put(Bytes& out, std::uint64_t v, int bytes) const {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(m_big ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i)));
  }
  Bytes Values(const Field& f) const {
    Bytes v;
    const int size = f.type == 3 || f.type == 8 ? 2 : f.type == 4 || f.type == 5 ? 4 : 1;
    for (std::uint32_t x : f.values) Put(v, x, size);
    return v;
  }

  bool m_big;
  bool m_counts = true;
  std::uint32_t m_next = 0;
  std::map<std::uint16_t, Field> m_fields;
  std::vector<Bytes> m_strips;
};

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

// PackBits literal runs only.
Bytes PackBitsLiteral(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += 128) {
    const std::size_t n = std::min<std::size_t>(128, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  return out;
}

// A reader of its own for each load, so that tests can read its fields.
struct Loaded {
  std::unique_ptr<TTIFFGraphic> graphic;
  std::string error;  // empty when it loaded
  std::vector<std::string> warnings;
};

template <class Reader = TTIFFGraphic>
Loaded Load(const Bytes& bytes) {
  Loaded result{std::make_unique<Reader>(), {}, {}};
  test::LoadOutcome outcome = test::LoadInto(*result.graphic, bytes);
  result.error = std::move(outcome.error);
  result.warnings = std::move(outcome.warnings);
  return result;
}

// Pixels as "RRGGBB" strings, row by row, for readable failures.
std::vector<std::string> Pixels(TBitmap& g) {
  std::vector<std::string> rows;
  for (int y = 0; y < g.Height(); ++y) {
    std::string row;
    for (int x = 0; x < g.Width(); ++x) {
      const TColor c = g.GetPixel(x, y);
      char text[8];
      std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
      if (x) row += ' ';
      row += text;
    }
    rows.push_back(row);
  }
  return rows;
}

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Photometric interpretations, depths, byte orders and planes

struct PixelCase {
  const char* name;
  TiffBuilder file;
  Rows expected;
};

std::vector<PixelCase> PixelCases(bool big) {
  std::vector<PixelCase> cases;
  auto add = [&](const char* name, TiffBuilder b, Rows expected) {
    cases.push_back({name, std::move(b), std::move(expected)});
  };
  // Bilevel, 0 is white; 10 pixels wide, so rows have 2 bytes.
  add("bilevel min-is-white",
      TiffBuilder(big).Image(10, 2, 1, 1, 0).Strips({{0xA0, 0x40, 0x00, 0xC0}}),
      {"000000 FFFFFF 000000 FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF 000000",
       "FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF FFFFFF 000000 000000"});
  add("grey 4 bits", TiffBuilder(big).Image(3, 1, 4, 1, 1).Strips({{0x0F, 0x80}}),
      {"000000 FFFFFF 888888"});
  add("grey 2 bits min-is-white", TiffBuilder(big).Image(4, 1, 2, 1, 0).Strips({{0x1B}}),
      {"FFFFFF AAAAAA 555555 000000"});
  // 12-bit grey, 5 bytes per row: 0, 4095, 2048, then 1, 0, 4094.
  add("grey 12 bits",
      TiffBuilder(big)
          .Image(3, 2, 12, 1, 1)
          .Strips({{0x00, 0x0F, 0xFF, 0x80, 0x00, 0x00, 0x10, 0x00, 0xFF, 0xE0}}),
      {"000000 FFFFFF 7F7F7F", "000000 000000 FEFEFE"});
  // 16-bit grey in the file's byte order: 0x1234 and 0xFFFF.
  add("grey 16 bits",
      TiffBuilder(big)
          .Image(2, 1, 16, 1, 1)
          .Strips({big ? Bytes{0x12, 0x34, 0xFF, 0xFF} : Bytes{0x34, 0x12, 0xFF, 0xFF}}),
      {"121212 FFFFFF"});
  add("RGB 8 bits", TiffBuilder(big).Image(2, 1, 8, 3, 2).Strips({{1, 2, 3, 250, 251, 252}}),
      {"010203 FAFBFC"});
  add("RGB 16 bits",
      TiffBuilder(big)
          .Image(1, 1, 16, 3, 2)
          .Strips({big ? Bytes{0xFF, 0xFF, 0x80, 0x00, 0x01, 0x02}
                       : Bytes{0xFF, 0xFF, 0x00, 0x80, 0x02, 0x01}}),
      {"FF7F01"});
  // 4 bits per sample: 0, 15 and 8 scale to 0, 255 and 136.
  add("RGB 4 bits", TiffBuilder(big).Image(1, 1, 4, 3, 2).Strips({{0x0F, 0x80}}), {"00FF88"});
  // Separate planes are merged into pixels.
  add("RGB planar",
      TiffBuilder(big)
          .Image(2, 2, 8, 3, 2)
          .Short(284, 2)
          .Strips({{10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33}}),
      {"0A141E 0B151F", "0C1620 0D1721"});
  add("RGBA", TiffBuilder(big).Image(1, 1, 8, 4, 2).Short(338, 2).Strips({{9, 8, 7, 0}}),
      {"090807"});
  add("grey with alpha",
      TiffBuilder(big).Image(2, 1, 8, 2, 1).Short(338, 2).Strips({{40, 0, 200, 255}}),
      {"282828 C8C8C8"});
  // CMYK: 255 - (c - c * k / 255 + k).
  add("CMYK", TiffBuilder(big).Image(2, 1, 8, 4, 5).Strips({{0, 0, 0, 0, 255, 0, 128, 64}}),
      {"FFFFFF 00BF5F"});
  // L* 255 is white; a* and b* signed.
  add("CIE Lab", TiffBuilder(big).Image(2, 1, 8, 3, 8).Strips({{255, 0, 0, 0, 0, 0}}),
      {"FFFFFF 000000"});
  // Palette: 4-bit indices into a 16-entry map.
  std::vector<std::uint32_t> map(48, 0);
  map[1] = 0xFFFF, map[16 + 2] = 0x8000, map[32 + 15] = 0x4000;
  add("palette 4 bits",
      TiffBuilder(big).Image(4, 1, 4, 1, 3).Set(320, 3, map).Strips({{0x12, 0xF0}}),
      {"FF0000 007F00 00003F 000000"});
  // A map of 8-bit values is widened.
  std::vector<std::uint32_t> map8(6, 0);
  map8[1] = 200, map8[3] = 100, map8[4] = 255;
  add("palette 1 bit with an 8-bit map",
      TiffBuilder(big).Image(2, 1, 1, 1, 3).Set(320, 3, map8).Strips({{0x40}}), {"0000FF C86400"});
  // YCbCr without subsampling; Cb = Cr = 128 is grey.
  add("YCbCr 1x1",
      TiffBuilder(big)
          .Image(2, 1, 8, 3, 6)
          .Set(530, 3, {1, 1})
          .Strips({{90, 128, 128, 200, 128, 128}}),
      {"5A5A5A C8C8C8"});
  // The tag absent means 2x2 blocks: four luma samples, then Cb and Cr. Cr 228
  // adds 140 (1.402 x 100) to red and takes 71 from green.
  add("YCbCr 2x2 by default",
      TiffBuilder(big)
          .Image(4, 2, 8, 3, 6)
          .Strips({{10, 20, 30, 40, 128, 128, 100, 100, 100, 100, 128, 228}}),
      {"0A0A0A 141414 F01D64 F01D64", "1E1E1E 282828 F01D64 F01D64"});
  add("YCbCr 2x1 blocks",
      TiffBuilder(big)
          .Image(3, 1, 8, 3, 6)
          .Set(530, 3, {2, 1})
          .Strips({{50, 60, 128, 128, 70, 0, 128, 128}}),
      {"323232 3C3C3C 464646"});
  // Strips of 3 rows with 1x2 blocks: the second block row of the first strip
  // holds one row; the next strip starts a new block row.
  add("YCbCr 1x2 blocks, odd strips",
      TiffBuilder(big)
          .Image(1, 4, 8, 3, 6)
          .Set(530, 3, {1, 2})
          .Long(278, 3)
          .Strips({{11, 22, 128, 128, 33, 0, 128, 128}, {44, 0, 128, 128}}),
      {"0B0B0B", "161616", "212121", "2C2C2C"});
  return cases;
}

TEST(TIFFReader, LoadsEachLayoutAndDepthInBothByteOrders) {
  for (bool big : {false, true}) {
    for (PixelCase& c : PixelCases(big)) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      Loaded loaded = Load(c.file.Build());
      ASSERT_EQ(loaded.error, "");
      EXPECT_FALSE(loaded.graphic->Incomplete());
      EXPECT_EQ(Pixels(*loaded.graphic), c.expected);
    }
  }
}

TEST(TIFFReader, BitmapDepthFollowsTheSamples) {
  struct Case {
    std::uint32_t bits, samples, photometric;
    TPixelFormat format;
  } cases[] = {{1, 1, 0, pf1bit},  {2, 1, 1, pf4bit},   {4, 1, 3, pf4bit},
               {6, 1, 1, pf8bit},  {12, 1, 1, pf8bit},  {16, 1, 1, pf8bit},
               {8, 3, 2, pf24bit}, {16, 4, 2, pf32bit}, {8, 4, 5, pf24bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits x " << c.samples);
    const std::uint64_t rowBytes = (std::uint64_t{3} * c.bits * c.samples + 7) / 8;
    TiffBuilder b;
    b.Image(3, 2, c.bits, c.samples, c.photometric).Strips({Bytes(rowBytes * 2, 0)});
    if (c.photometric == 3) b.Set(320, 3, std::vector<std::uint32_t>(3u << c.bits, 0));
    Loaded loaded = Load(b.Build());
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.graphic->PixelFormat(), c.format);
  }
}

// ---------------------------------------------------------------------------
// Compressions and the predictor

TEST(TIFFReader, DecodesCompressedStripsAndUndoesThePredictorPerRow) {
  // Two rows of RGB pixels, differenced per row with stride 3.
  const Bytes pixels = {10, 20, 30, 15, 25, 35, 100, 90, 80, 101, 92, 83};
  const Bytes differenced = {10, 20, 30, 5, 5, 5, 100, 90, 80, 1, 2, 3};
  const Rows expected = {"0A141E 0F1923", "645A50 655C53"};
  struct Case {
    const char* name;
    std::uint32_t compression, predictor;
    Bytes strip;
  } cases[] = {
      {"PackBits", 32773, 1, PackBitsLiteral(pixels)},
      {"deflate", 8, 1, Deflate(pixels)},
      {"old deflate code", 32946, 1, Deflate(pixels)},
      {"deflate with predictor", 8, 2, Deflate(differenced)},
      // Without compression the predictor is not applied.
      {"none with predictor", 1, 2, pixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    b.Image(2, 2, 8, 3, 2).Short(259, c.compression).Short(317, c.predictor).Strips({c.strip});
    Loaded loaded = Load(b.Build());
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(Pixels(*loaded.graphic), expected);
  }
}

TEST(TIFFReader, PredictorWorksOnWholeSixteenBitSamples) {
  // 0x00FF + 0x0201 carries into the high byte; big- and little-endian.
  for (bool big : {false, true}) {
    Bytes row;
    for (std::uint16_t v : {0x00FF, 0x0201, 0x7F00}) {
      row.push_back(static_cast<std::uint8_t>(big ? v >> 8 : v));
      row.push_back(static_cast<std::uint8_t>(big ? v : v >> 8));
    }
    TiffBuilder b(big);
    b.Image(3, 1, 16, 1, 1).Short(259, 8).Short(317, 2).Strips({Deflate(row)});
    Loaded loaded = Load(b.Build());
    ASSERT_EQ(loaded.error, "");
    // 0x00FF, 0x0300, 0x8200 -> 0, 2, 129 (bytewise sums would give 0x0200: 1).
    EXPECT_EQ(Pixels(*loaded.graphic), Rows({"000000 020202 818181"})) << big;
  }
}

TEST(TIFFReader, MissingByteCountsRunToTheEndAndShortStripsLeaveZeros) {
  // Deflate without tag 279: the strip runs to the end of the stream.
  TiffBuilder noCounts;
  noCounts.Image(2, 1, 8, 1, 1).Short(259, 8).Strips({Deflate({7, 9})}, false);
  Loaded a = Load(noCounts.Build());
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(Pixels(*a.graphic), Rows({"070707 090909"}));

  // The second strip's PackBits data stops after one of its two rows: the
  // other row is black (zero), not the first strip's bytes left over.
  TiffBuilder shortStrip;
  shortStrip.Image(2, 4, 8, 1, 1)
      .Long(278, 2)
      .Short(259, 32773)
      .Strips({PackBitsLiteral({50, 60, 70, 80}), PackBitsLiteral({90, 100})});
  Loaded b = Load(shortStrip.Build());
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(Pixels(*b.graphic),
            Rows({"323232 3C3C3C", "464646 505050", "5A5A5A 646464", "000000 000000"}));
}

TEST(TIFFReader, FillOrderTwoReversesTheBitsOfEveryCompression) {
  // 0x1B holds 2-bit samples 0, 1, 2, 3; reversed it is 0xD8.
  for (std::uint32_t compression : {1u, 32773u}) {
    TiffBuilder b;
    b.Image(4, 1, 2, 1, 1)
        .Short(266, 2)
        .Short(259, compression)
        .Strips({compression == 1 ? Bytes{0xD8} : PackBitsLiteral({0xD8})});
    Loaded loaded = Load(b.Build());
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(Pixels(*loaded.graphic), Rows({"000000 555555 AAAAAA FFFFFF"})) << compression;
  }
}

// Modified Huffman, one row of 8 pixels: white 2 (0111), black 3 (10),
// white 3 (1000), then padding.
TEST(TIFFReader, FaxStripsDecodeToBilevelRows) {
  const Bytes row = {0b01111010, 0b00000000};
  TiffBuilder b;
  b.Image(8, 1, 1, 1, 0).Short(259, 2).Strips({row});
  Loaded loaded = Load(b.Build());
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(Pixels(*loaded.graphic),
            Rows({"FFFFFF FFFFFF 000000 000000 000000 FFFFFF FFFFFF FFFFFF"}));
  EXPECT_EQ(loaded.graphic->PixelFormat(), pf1bit);
}

// ---------------------------------------------------------------------------
// Header, directory and the properties record

TEST(TIFFReader, PropertiesRecord) {
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    b.Image(3, 2, 8, 4, 2).Short(259, 5).Short(338, 1).Short(317, 2).Short(284, 1);
    b.Rational(282, 300, 1).Rational(283, 1000, 0).Short(296, 3).Short(266, 2);
    b.Strips({Bytes(24, 0)});
    const Bytes file = b.Build();
    TTIFFGraphic g;
    TMemoryStream stream(file);
    ASSERT_TRUE(g.ReadHeader(stream, 0));
    const TImageProperties& p = g.ImageProperties();
    EXPECT_EQ(p.Version, 42u);
    EXPECT_EQ(p.Width, 3);
    EXPECT_EQ(p.Height, 2);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    EXPECT_EQ(p.BitsPerPixel, 32);
    EXPECT_EQ(p.Layout, slRGBA);
    EXPECT_TRUE(p.HasAlpha);
    EXPECT_EQ(p.Compression, ctLZW);
    EXPECT_EQ(p.Predictor, 2u);
    EXPECT_EQ(p.PlanarConfig, 1u);
    EXPECT_EQ(p.RowsPerStrip, TCardinalArray{2});
    EXPECT_EQ(p.Options, (big ? ioBigEndian : 0) | ioReversed);
    // Centimetres become inches; a zero denominator reads as 0.
    EXPECT_FLOAT_EQ(p.XResolution, 762.0f);
    EXPECT_EQ(p.YResolution, 0.0f);
    EXPECT_EQ(p.FirstIFD, file[big ? 7 : 4] | (big ? file[6] << 8 : file[5] << 8));
  }
  // Without RowsPerStrip the image is one strip; YCbCr defaults to 2x2 blocks.
  TiffBuilder b;
  b.Image(4, 6, 8, 3, 6).Remove(278).Strips({Bytes(36, 0)});
  TTIFFGraphic g;
  TMemoryStream stream(b.Build());
  ASSERT_TRUE(g.ReadHeader(stream, 0));
  EXPECT_EQ(g.ImageProperties().RowsPerStrip, TCardinalArray{6});
  EXPECT_EQ(g.ImageProperties().YCbCrSubsampling, (TByteArray{2, 2}));
  EXPECT_EQ(g.ImageProperties().Options, 0);
}

TEST(TIFFDirectory, ReadsValuesInEitherByteOrderWhereverTheyAre) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TiffBuilder b(big);
    b.Set(300, 3, {7, 0x1234, 0xFFFF})    // shorts beyond the field
        .Set(301, 1, {1, 2, 3})           // bytes inside it
        .Set(302, 7, {9, 8, 7, 6, 5, 4})  // undefined bytes beyond it
        .Set(303, 4, {0xDEADBEEF})        // one long
        .Set(304, 5, {3, 4, 1, 0})        // rationals, one with a zero denominator
        .Set(305, 8, {0xFFFE})            // signed short: its bits
        .Set(306, 2, {'a', 'b', 0});      // ascii: no number
    const Bytes file = b.Build();
    TMemoryStream stream(file);
    const auto header = TTiffDirectory::ReadHeader(stream, 0);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bigEndian, big);
    const TTiffDirectory d(stream, 0, big, header->firstDirectory);
    EXPECT_EQ(d.Integers(300), (std::vector<std::uint32_t>{7, 0x1234, 0xFFFF}));
    EXPECT_EQ(d.Integer(300, 99), 7u);  // the first value, read at its offset
    EXPECT_EQ(d.Bytes(301), (Bytes{1, 2, 3}));
    EXPECT_EQ(d.Bytes(302), (Bytes{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(d.Integer(303, 0), 0xDEADBEEFu);
    EXPECT_EQ(d.Numbers(304), (std::vector<float>{0.75f, 0.0f}));
    EXPECT_EQ(d.Number(304, 5.0f), 5.0f);  // two values: not a single number
    EXPECT_EQ(d.Integer(305, 0), 0xFFFEu);
    EXPECT_EQ(d.Number(306, 2.5f), 2.5f);
    EXPECT_EQ(d.Integer(999, 42), 42u);
    EXPECT_TRUE(d.Integers(999).empty());
  }
}

TEST(TIFFDirectory, ChainsThatLoopOrLeaveTheStreamEnd) {
  TiffBuilder b;
  b.Image(1, 1, 8, 1, 1).Strips({{1}});
  Bytes file = b.Build();
  const std::uint32_t first = file[4] | file[5] << 8;
  TMemoryStream stream(file);
  auto header = TTiffDirectory::ReadHeader(stream, 0);
  EXPECT_EQ(TTiffDirectory::FindDirectory(stream, 0, *header, 0), first);
  EXPECT_EQ(TTiffDirectory::FindDirectory(stream, 0, *header, 1), std::nullopt);
  // The directory names itself as the next one.
  file = b.Next(first).Build();
  TMemoryStream loop(file);
  header = TTiffDirectory::ReadHeader(loop, 0);
  EXPECT_EQ(TTiffDirectory::FindDirectory(loop, 0, *header, 1), first);
  EXPECT_EQ(TTiffDirectory::FindDirectory(loop, 0, *header, 5), std::nullopt);
  // Beyond the end of the stream.
  file = b.Next(0x7FFFFFF0).Build();
  TMemoryStream away(file);
  header = TTiffDirectory::ReadHeader(away, 0);
  EXPECT_EQ(TTiffDirectory::FindDirectory(away, 0, *header, 2), std::nullopt);
}

TEST(TIFFReader, FirstImageOfAChainAndLaterOnesByIndex) {
  TiffBuilder second;
  second.Image(1, 1, 8, 1, 1).Strips({{77}});
  const Bytes secondFile = second.Build();
  // The first directory points on to the second file's directory, appended.
  TiffBuilder first;
  first.Image(2, 1, 8, 1, 1).Strips({{5, 6}});
  Bytes file = first.Build();
  const std::uint32_t secondDirectory = secondFile[4] | secondFile[5] << 8;
  first.Next(static_cast<std::uint32_t>(file.size() + secondDirectory));
  file = first.Build();
  Bytes shifted = secondFile;
  // The second image's offsets count from the start of its own bytes; it is
  // only read for its header here.
  file.insert(file.end(), shifted.begin(), shifted.end());

  Loaded loaded = Load(file);
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(Pixels(*loaded.graphic), Rows({"050505 060606"}));
  TTIFFGraphic g;
  TMemoryStream stream(file);
  ASSERT_TRUE(g.ReadHeader(stream, 1));
  EXPECT_EQ(g.ImageProperties().Width, 1);
  EXPECT_FALSE(g.ReadHeader(stream, 2));
}

TEST(TIFFReader, RecognizesItsHeader) {
  const Bytes good = TiffBuilder().Image(1, 1, 8, 1, 1).Strips({{1}}).Build();
  struct Case {
    Bytes bytes;
    bool expected;
  } cases[] = {
      {good, true},
      {TiffBuilder(true).Image(1, 1, 8, 1, 1).Strips({{1}}).Build(), true},
      {Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, false},           // nothing after the header
      {Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, false},     // BigTIFF
      {Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, false},     // mixed mark
      {Bytes{'M', 'M', 0, 42, 0, 0, 0, 0x20, 0, 0}, false},  // directory beyond the end
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(TTIFFGraphic::RecognizesStream(stream), c.expected);
    EXPECT_EQ(stream.Position(), 0);
  }
}

// ---------------------------------------------------------------------------
// Bad input

// Sets the count and value field of a tag's entry in a little-endian file.
Bytes PatchEntry(Bytes f, std::uint16_t tag, std::uint32_t count, std::uint32_t field) {
  const std::size_t dir = f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24;
  const std::size_t entries = f[dir] | f[dir + 1] << 8;
  for (std::size_t e = dir + 2; e < dir + 2 + 12 * entries; e += 12) {
    if ((f[e] | f[e + 1] << 8) != tag) continue;
    for (int i = 0; i < 4; ++i) {
      f[e + 4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
      f[e + 8 + i] = static_cast<std::uint8_t>(field >> (8 * i));
    }
  }
  return f;
}

TEST(TIFFReader, BadInputGetsOneClearMessage) {
  const std::string invalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
  const std::string readError = "Stream read error in TIF/TIFF file.";
  const std::string colour = "Invalid color format in TIF/TIFF file.";
  const std::string compression =
      "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
  auto image = [] {
    TiffBuilder b;
    b.Image(4, 2, 8, 1, 1).Strips({Bytes(8, 1)});
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"empty", {}, invalid},
      {"version 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, invalid},
      {"directory beyond the end", {'I', 'I', 42, 0, 0xFF, 0, 0, 0, 0, 0}, invalid},
      {"directory cut short", {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0, 0, 1}, invalid},
      {"no width", image().Remove(256).Build(), invalid},
      {"no strips", image().Remove(273).Strips({}).Build(), invalid},
      {"too large", image().Long(256, 1u << 20).Long(257, 1u << 20).Build(),
       "Image of 1048576 x 1048576 pixels exceeds the size limit"},
      // A count far beyond the stream is refused before anything is allocated.
      {"strip offsets beyond the stream", PatchEntry(image().Build(), 273, 2, 0xFFFFFF00),
       readError},
      {"huge strip offset count", PatchEntry(image().Build(), 273, 1u << 28, 8), readError},
      {"tiled", image().Long(322, 16).Long(323, 16).Build(),
       "Cannot load image. Tiled images are not supported for TIF/TIFF files."},
      {"group 4 (refused before its samples are looked at)", image().Short(259, 4).Build(),
       compression},
      {"old JPEG", image().Short(259, 6).Build(), compression},
      {"unknown compression", image().Short(259, 12345).Build(), compression},
      {"2-D group 3", image().Short(259, 3).Short(258, 1).Long(292, 1).Build(),
       reader_msg::kFax2DNotSupported},
      {"fax of 8-bit samples", image().Short(259, 3).Build(), colour},
      {"32-bit samples", image().Set(258, 3, {32}).Build(), color_msg::kBitsInvalid},
      {"RGB with one sample", image().Short(262, 2).Build(), colour},
      {"transparency mask", image().Short(262, 4).Build(), colour},
      {"palette without a map", image().Short(262, 3).Build(), colour},
      {"palette of 16 bits", image().Short(262, 3).Set(258, 3, {16}).Build(), colour},
      {"subsampling 3", image().Short(262, 6).Short(277, 3).Set(530, 3, {3, 1}).Build(), colour},
      {"predictor on 4-bit samples", image().Short(258, 4).Short(259, 32773).Short(317, 2).Build(),
       "Cannot load image. Horizontal differencing of samples of this depth is not supported for "
       "TIF/TIFF files."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = Load(c.file);
    EXPECT_EQ(loaded.error, c.message);
  }
}

TEST(TIFFReader, DataThatEndsEarlyGivesThePictureSoFar) {
  // Four rows of four grey pixels, deflated in two strips with the second one
  // cut, and uncompressed in one strip cut inside the third row.
  Bytes pixels(16);
  for (int i = 0; i < 16; ++i) pixels[i] = static_cast<std::uint8_t>(16 * i);
  const Bytes top(pixels.begin(), pixels.begin() + 8), bottom(pixels.begin() + 8, pixels.end());
  // The directory comes first, so cutting the file's end cuts the second strip.
  const Bytes fullTop = Deflate(top), fullBottom = Deflate(bottom);
  TiffBuilder front;
  front.Image(4, 4, 8, 1, 1).Long(278, 2).Short(259, 8);
  const std::uint32_t data = 8 + 2 + 10 * 12 + 4 + 64;
  front.Set(273, 4, {data, data + static_cast<std::uint32_t>(fullTop.size())});
  front.Set(
      279, 4,
      {static_cast<std::uint32_t>(fullTop.size()), static_cast<std::uint32_t>(fullBottom.size())});
  Bytes f = front.Build();
  f.resize(data, 0);
  f.insert(f.end(), fullTop.begin(), fullTop.end());
  f.insert(f.end(), fullBottom.begin(), fullBottom.end() - 4);  // the second strip is cut
  Loaded partial = Load(f);
  ASSERT_EQ(partial.error, "");
  EXPECT_TRUE(partial.graphic->Incomplete());
  EXPECT_EQ(Pixels(*partial.graphic)[1], "404040 505050 606060 707070");

  // Uncompressed, the strip cut after 10 of 16 bytes: the third row keeps its
  // first two pixels.
  TiffBuilder head;
  head.Image(4, 4, 8, 1, 1).Set(273, 4, {200}).Set(279, 4, {16});
  Bytes g = head.Build();
  g.resize(200, 0);
  g.insert(g.end(), pixels.begin(), pixels.begin() + 10);
  Loaded uncompressed = Load(g);
  ASSERT_EQ(uncompressed.error, "");
  EXPECT_TRUE(uncompressed.graphic->Incomplete());
  EXPECT_EQ(Pixels(*uncompressed.graphic)[2], "808080 909090 000000 000000");
}

// A stream that counts the bytes read through it.
class CountingStream : public TStream {
 public:
  explicit CountingStream(const Bytes& bytes) : m_inner(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = m_inner.Read(buffer, count);
    m_read += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return m_inner.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return m_inner.Seek(offset, origin);
  }
  std::int64_t Size() override { return m_inner.Size(); }
  std::int64_t BytesRead() const { return m_read; }

 private:
  TMemoryStream m_inner;
  std::int64_t m_read = 0;
};

TEST(TIFFReader, StripsClaimingTheRestOfTheFileAreReadOnlyAsFarAsUseful) {
  // 2000 one-row LZW strips, every one at the same place and claiming the
  // 290 KB from there to the end of the file.
  constexpr std::uint32_t kStrips = 2000;
  TiffBuilder b;
  b.Image(4, kStrips, 8, 1, 1).Short(259, 5).Long(278, 1);
  b.Set(273, 4, std::vector<std::uint32_t>(kStrips, 8));
  b.Set(279, 4, std::vector<std::uint32_t>(kStrips, 290000));
  Bytes file = b.Build();
  file.resize(290008, 0);
  CountingStream stream(file);
  TTIFFGraphic g;
  g.LoadFromStream(stream);
  EXPECT_EQ(g.Height(), static_cast<int>(kStrips));
  EXPECT_FALSE(g.Incomplete());
  // Each strip reads at most 8 x its 4 bytes + 4096; the whole claim each
  // time would be 580 MB.
  EXPECT_LT(stream.BytesRead(), 10'000'000);
}

// ---------------------------------------------------------------------------
// EPS previews

Bytes WithEPSHeader(const Bytes& tiff, std::size_t postscriptBytes) {
  Bytes eps = {0xC5, 0xD0, 0xD3, 0xC6};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) eps.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(30), put32(static_cast<std::uint32_t>(postscriptBytes));  // PostScript
  put32(0), put32(0);                                             // metafile
  put32(static_cast<std::uint32_t>(30 + postscriptBytes));
  put32(static_cast<std::uint32_t>(tiff.size()));
  eps.push_back(0xFF), eps.push_back(0xFF);
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n";
  for (std::size_t i = 0; i < postscriptBytes; ++i) eps.push_back(ps[i % ps.size()]);
  eps.insert(eps.end(), tiff.begin(), tiff.end());
  return eps;
}

TEST(EPSReader, LoadsTheTIFFPreviewOrSaysWhyNot) {
  TiffBuilder b;
  b.Image(2, 1, 8, 3, 2).Strips({{1, 2, 3, 4, 5, 6}});
  const Bytes eps = WithEPSHeader(b.Build(), 100);
  {
    TMemoryStream stream(eps);
    EXPECT_TRUE(TEPSGraphic::RecognizesStream(stream));
  }
  Loaded loaded = Load<TEPSGraphic>(eps);
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(Pixels(*loaded.graphic), Rows({"010203 040506"}));

  Bytes noPreview = eps;
  std::fill(noPreview.begin() + 20, noPreview.begin() + 28, 0);
  const Bytes plain(eps.begin() + 30, eps.begin() + 130);
  Bytes badPreview = eps;
  badPreview[30 + 100 + 2] = 43;  // not version 42
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"no preview", noPreview, reader_msg::kEPSWithoutPreview},
      {"plain PostScript", plain, reader_msg::kEPSWithoutPreview},
      {"not EPS", Bytes(40, 'x'), "Cannot load image. Invalid or unexpected EPS image format."},
      {"preview not TIFF", badPreview,
       "Cannot load image. Invalid or unexpected TIF/TIFF image format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load<TEPSGraphic>(c.file).error, c.message);
  }
  EXPECT_EQ(std::string(reader_msg::kEPSWithoutPreview),
            "Cannot load image. The EPS file has no TIFF preview; only EPS files with a TIFF "
            "preview can be loaded.");
}

TEST(TIFFReader, ThePictureRegistryChoosesTheReadersByExtension) {
  RegisterAllFormats();
  TiffBuilder b;
  b.Image(2, 1, 8, 1, 1).Strips({{0, 255}});
  const Bytes tiff = b.Build();
  test::TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* className;
  } const cases[] = {
      {"a.tif", tiff, "TTIFFGraphic"},
      {"B.TIFF", tiff, "TTIFFGraphic"},
      {"c.fax", tiff, "TTIFFGraphic"},
      {"d.eps", WithEPSHeader(tiff, 20), "TEPSGraphic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir / c.name, c.bytes);
    TPicture picture;
    picture.LoadFromFile((dir / c.name).string());
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), c.className);
    EXPECT_EQ(picture.Graphic()->Width(), 2);
  }
}

TEST(EPSReader, CorpusFilesLoadTheirPreview) {
  PINCHPIC_REQUIRE_CORPUS("eps");
  int loaded = 0;
  for (const std::filesystem::path& path : test::CorpusFiles("eps", {.extensions = {".eps"}})) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = test::ReadFileBytes(path);
    Loaded eps = Load<TEPSGraphic>(file);
    ASSERT_EQ(eps.error, "");
    // The same pixels as the preview cut out and read as a TIFF file.
    const std::uint32_t offset = file[20] | file[21] << 8 | file[22] << 16 | file[23] << 24;
    const std::uint32_t length = file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24;
    Loaded tiff = Load(Bytes(file.begin() + offset, file.begin() + offset + length));
    ASSERT_EQ(tiff.error, "");
    EXPECT_EQ(Pixels(*eps.graphic), Pixels(*tiff.graphic));
    ++loaded;
  }
  EXPECT_EQ(loaded, 3);
}

}  // namespace
}  // namespace pinchpic

namespace pinchpic {
namespace {

// Corpus files cut at every k-th byte: each cut loads (marked incomplete or
// warned about when it lost strip data) or is refused with one of the
// program's messages; nothing else may escape.
TEST(TIFFReader, TruncatedCorpusFilesEndCleanly) {
  PINCHPIC_REQUIRE_CORPUS("tiff");
  struct Case {
    const char* file;
    std::size_t step;
  } const cases[] = {
      {"gray16-lzw-pc.tif", 3},  // LZW with the predictor on 16-bit samples
      {"1pagefax.tif", 5},       // modified Huffman, one strip
      {"rgb8-zip-pc.tif", 17},   // deflate with the predictor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = test::ReadFileBytes(test::CorpusDir() / "tiff" / c.file);
    // Where the strip data ends in the whole file.
    std::uint64_t dataEnd = 0;
    {
      TMemoryStream stream(file);
      const auto header = TTiffDirectory::ReadHeader(stream, 0);
      ASSERT_TRUE(header);
      const TTiffDirectory d(stream, 0, header->bigEndian, header->firstDirectory);
      const auto offsets = d.Integers(tiff_tag::kStripOffsets);
      const auto counts = d.Integers(tiff_tag::kStripByteCounts);
      for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
        dataEnd = std::max<std::uint64_t>(dataEnd, std::uint64_t{offsets[i]} + counts[i]);
    }
    const test::SweepCounts counts =
        test::TruncationSweep(file, c.file, {.step = c.step}, [&](const Bytes& prefix) {
          const Loaded loaded = Load(prefix);
          if (!loaded.error.empty()) throw Exception(loaded.error);
          const bool flagged = loaded.graphic->Incomplete() || !loaded.warnings.empty();
          if (prefix.size() < dataEnd) {
            EXPECT_TRUE(flagged) << "cut at " << prefix.size() << " of " << file.size();
          }
          return flagged ? test::CutEnd::Incomplete : test::CutEnd::Picture;
        });
    const int pictures = counts.pictures + counts.incomplete;
    std::printf("%s: %d pictures (%d marked incomplete), %d refused\n", c.file, pictures,
                counts.incomplete, counts.refused);
    EXPECT_GT(pictures, 0);
  }
}

}  // namespace
}  // namespace pinchpic
