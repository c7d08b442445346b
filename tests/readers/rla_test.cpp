/*
 * Tests the RLA reader against files built here. WriteRLA writes a 740-byte header, a table with
 * one 32-bit offset per row, and then each row's channels, each as a 16-bit length followed by
 * PackChannel's run-length data. Samples wider than 8 bits are split into a plane of high bytes
 * and a plane of low bytes. Loads go through test::LoadPicture, and samples are compared with
 * To8's scaling. The tests cover depths, matte, row order, gamma text, xyz channel types, bad
 * headers, overlong packets, the signature test, truncation, and corpus files checked against
 * oiiotool.
 */
#include "readers/formats/rla.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "color/color_manager.h"
#include "common/test_support.h"
#include "platform/streams.h"
#include "readers/picture_load.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quoted;

// Big-endian: the high byte first. PutU32 writes its high half first the same way.
void PutU16(Bytes& out, std::size_t at, unsigned v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
  PutU16(out, at, v >> 16);
  PutU16(out, at + 2, v & 0xFFFF);
}
void PutText(Bytes& out, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Signed counts: k >= 0 repeats the next byte k + 1 times, k < 0 copies -k bytes.
Bytes PackChannel(const Bytes& bytes) {
  Bytes out;
  std::size_t i = 0;
  // Counts how many bytes from j equal bytes[j], at most 128.
  auto runAt = [&](std::size_t j) {
    std::size_t k = j;
    while (k < bytes.size() && k - j < 128 && bytes[k] == bytes[j]) ++k;
    return k - j;
  };
  while (i < bytes.size()) {
    const std::size_t run = runAt(i);
    // Runs of three or more become a count of run - 1 and the byte: five 7s give {4, 7}, and a
    // 128-byte run gives {127, v}.
    if (run >= 3) {
      out.insert(out.end(), {std::uint8_t(run - 1), bytes[i]});
      i += run;
      continue;
    }
    std::size_t j = i;
    while (j < bytes.size() && j - i < 128 && runAt(j) < 3) ++j;
    // The negated length as a byte: 3 literal bytes give 0xFD and 128 give 0x80.
    out.push_back(static_cast<std::uint8_t>(-static_cast<int>(j - i)));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
               bytes.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return out;
}

// A picture to write: sample(x, y, c) for column x, row y from the top and
// channel c (red, green, blue, matte), below 2^bits.
struct RLAPicture {
  int width;
  int height;
  bool matte;
  int bits;
  bool bottomUp;  // the bottom row stored first, as usual
  std::function<std::uint32_t(int x, int y, int c)> sample;
  // Written as text at offset 28.
  std::string gamma = "";
  // Written as text at offset 580; "xyz" and unknown types are tested below.
  std::string channelType = "rgb";
  int colourChannels = 3;
};

Bytes WriteRLA(const RLAPicture& p) {
  Bytes f(740, 0);
  // Window bottom and top: a bottom-up picture 3 rows high gives 0 and 2, and a top-down one gives
  // 2 and 0.
  const unsigned bottom = p.bottomUp ? 0 : p.height - 1, top = p.bottomUp ? p.height - 1 : 0;
  // Both windows, at offsets 0 and 8, get the same left, right, bottom and top. The bad-file cases
  // change the one at 8.
  for (const std::size_t window : {0u, 8u}) {
    PutU16(f, window, 0);
    PutU16(f, window + 2, static_cast<unsigned>(p.width - 1));
    PutU16(f, window + 4, bottom);
    PutU16(f, window + 6, top);
  }
  PutU16(f, 16, 1);  // frame
  // The matte channel count follows at 22; the corpus test reads its low byte, 23.
  PutU16(f, 20, static_cast<unsigned>(p.colourChannels));
  PutU16(f, 22, p.matte ? 1 : 0);
  // SignatureTest shows that 0xFFFD in this field is refused.
  PutU16(f, 26, 0xFFFE);
  PutText(f, 28, p.gamma);
  PutText(f, 580, p.channelType);
  PutU16(f, 658, static_cast<unsigned>(p.bits));
  PutU16(f, 662, static_cast<unsigned>(p.bits));  // matte bits
  const std::size_t table = f.size();
  // The row table follows the header: one 32-bit entry per row, filled in as each row is appended.
  f.resize(table + 4 * static_cast<std::size_t>(p.height), 0);
  for (int i = 0; i < p.height; ++i) {
    // Each entry is the row's absolute offset, taken before its channels are appended.
    PutU32(f, table + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(f.size()));
    // i counts rows in storage order; bottom-up files store the bottom row first.
    const int y = p.bottomUp ? p.height - 1 - i : i;
    for (int c = 0; c < (p.matte ? 4 : 3); ++c) {
      // Wide samples: a plane of high bytes, then one of low bytes.
      Bytes high, low;
      for (int x = 0; x < p.width; ++x) {
        const std::uint32_t v = p.sample(x, y, c);
        // For 16 bits, 0x1234 gives a high byte of 0x12 and a low byte of 0x34. For 8 bits or
        // fewer only the value is kept, and the low plane is discarded.
        high.push_back(static_cast<std::uint8_t>(p.bits > 8 ? v >> 8 : v));
        low.push_back(static_cast<std::uint8_t>(v));
      }
      if (p.bits > 8) high.insert(high.end(), low.begin(), low.end());
      const Bytes packed = PackChannel(high);
      f.resize(f.size() + 2);
      // Each channel is a 16-bit packed length followed by the packed bytes.
      PutU16(f, f.size() - 2, static_cast<unsigned>(packed.size()));
      f.insert(f.end(), packed.begin(), packed.end());
    }
  }
  return f;
}

// In the first 20 columns of every 50, the value depends only on the row and channel, so those
// stretches pack into runs. The other columns are hashed to give literal stretches, and the result
// is masked to the depth.
std::uint32_t Sample(int x, int y, int c, int bits) {
  const std::uint32_t mask = (1u << bits) - 1;
  if (x % 50 < 20) return (static_cast<std::uint32_t>(y) * 40503u + c * 9001u) & mask;
  return ((static_cast<std::uint32_t>(x) * 53 + y * 97 + c * 31) * 2654435761u >> 9) & mask;
}

// A sample of the given depth as the reader turns it into 8 bits.
std::uint8_t To8(std::uint32_t v, int bits) {
  // Rounded down: a 10-bit 512 gives 512 x 255 / 1023 = 127, and a 5-bit 31 gives 255.
  return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
}

// The 300-wide size makes rows longer than one 128-byte packet.
TEST(RLAReader, GeneratedVariantsLoadExactly) {
  const struct { int width, height; } sizes[] = {{5, 3}, {300, 4}};
  int loaded = 0;
  for (const auto size : sizes)
    for (const int bits : {8, 16, 10, 5})
      for (const bool matte : {false, true})
        for (const bool bottomUp : {true, false}) {
          SCOPED_TRACE(std::to_string(size.width) + " wide, " + std::to_string(bits) + " bits" +
                       (matte ? ", matte" : "") + (bottomUp ? ", bottom up" : ", top down"));
          const RLAPicture picture{
              size.width, size.height, matte,
              bits,       bottomUp,    [&](int x, int y, int c) { return Sample(x, y, c, bits); }};
          const auto result = test::LoadPicture(WriteRLA(picture), "rla");
          ASSERT_TRUE(result.graphic) << result.error;
          TBitmap& bitmap = result.Bitmap();
          ASSERT_EQ(bitmap.Width(), size.width);
          ASSERT_EQ(bitmap.Height(), size.height);
          EXPECT_EQ(bitmap.PixelFormat(), matte ? pf32bit : pf24bit);
          const Bytes rgb = test::RgbOf(bitmap).rgb;
          int wrong = 0;
          for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
              for (int c = 0; c < 3; ++c)
                wrong += rgb[(static_cast<std::size_t>(y) * size.width + x) * 3 + c] !=
                         To8(picture.sample(x, y, c), bits);
              if (matte)
                wrong += bitmap.ScanLine(y)[4 * x + 3] != To8(picture.sample(x, y, 3), bits);
            }
          EXPECT_EQ(wrong, 0);
          ++loaded;
        }
  // 2 sizes x 4 depths x 2 matte choices x 2 row orders.
  EXPECT_EQ(loaded, 32);
}

TEST(RLAReader, PositiveGammaOtherThanOneIsApplied) {
  const auto sample = [](int x, int, int c) { return std::uint32_t(x * 60 + c * 5); };
  TColorManager reference;
  // The expected corrected values come from this manager's gamma table, set up for 2.2 on both
  // sides.
  reference.Setup({.source = {.gamma = 2.2f}, .target = {.gamma = 2.2f}});
  const struct {
    const char* text;
    float fileGamma;
  } cases[] = {{"2.2", 2.2f}, {" 2.2 ", 2.2f}, {"abc", 1.0f}, {"2.2x", 1.0f},
               {"", 1.0f},    {" 1.0", 1.0f},  {"0.0", 1.0f}, {"-2", 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("gamma text \"") + c.text + "\"");
    RLAPicture picture{5, 1, true, 8, true, sample};
    picture.gamma = c.text;
    const auto result = test::LoadPicture(WriteRLA(picture), "rla");
    ASSERT_TRUE(result.graphic) << result.error;
    const auto& reader = dynamic_cast<TRLAGraphic&>(*result.graphic);
    EXPECT_EQ(reader.ImageProperties().FileGamma, c.fileGamma);
    const bool applied = c.fileGamma != 1.0f;
    EXPECT_EQ((reader.ImageProperties().Options & ioUseGamma) != 0, applied);
    const std::uint8_t* row = result.Bitmap().ScanLine(0);
    for (int x = 0; x < 5; ++x) {
      // Blue, green, red, then alpha, which is never corrected.
      for (int k = 0; k < 3; ++k) {
        // Memory holds blue first, so byte k holds channel 2 - k.
        const auto v = static_cast<std::uint8_t>(sample(x, 0, 2 - k));
        EXPECT_EQ(row[4 * x + k], applied ? reference.GammaMap()[v] : v) << x;
      }
      EXPECT_EQ(row[4 * x + 3], sample(x, 0, 3));
    }
  }
  EXPECT_NE(reference.GammaMap()[60], 60);  // the gamma table changes the samples
}

TEST(RLAReader, XyzImagesLeaveTheBitmapEmpty) {
  for (const char* type : {"xyz", "XYZ"}) {
    RLAPicture picture{3, 2, false, 8, true, [](int, int, int) { return 7; }};
    picture.channelType = type;
    // Loaded as "rpf" so that this extension is exercised too.
    const auto result = test::LoadPicture(WriteRLA(picture), "rpf");
    ASSERT_TRUE(result.graphic) << result.error;
    EXPECT_TRUE(result.graphic->Empty());
  }
}

TEST(RLAReader, BadFilesRaiseTheirMessages) {
  const RLAPicture base{4, 3, false, 8, true, [](int x, int, int) { return std::uint32_t(x); }};
  const Bytes good = WriteRLA(base);
  auto with = [&](std::size_t at, unsigned value) {
    Bytes f = good;
    PutU16(f, at, value);
    return f;
  };
  auto picture = [&](auto change) {
    RLAPicture p = base;
    change(p);
    return WriteRLA(p);
  };
  const std::string depth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
  const std::string readError = "Stream read error";
  // The second window's left and right are read as signed: 32767 - (-32768) + 1 = 65536 wide, and
  // the bottom and top at 12 and 14 give the same height.
  Bytes huge = with(8, 0x8000);  // left -32768
  PutU16(huge, 10, 0x7FFF);      // right 32767
  PutU16(huge, 12, 0x8000);
  PutU16(huge, 14, 0x7FFF);
  // Row 0 (the bottom row) names a length of 65535 bytes that are not there.
  Bytes longLength = good;
  // The table has 3 rows x 4 bytes = 12 bytes, so the first row's first channel length sits at 740
  // + 12.
  PutU16(longLength, 740 + 12, 0xFFFF);
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"header cut short", Bytes(good.begin(), good.begin() + 739), readError},
      {"one colour channel", picture([](RLAPicture& p) { p.colourChannels = 1; }),
       "Invalid color format in RLA file."},
      {"four colour channels", with(20, 4), "Invalid color format in RLA file."},
      {"no bits", with(658, 0), depth},
      {"17 bits", with(658, 17), depth},
      {"264 bits", with(658, 264), depth},
      {"unknown channel type", picture([](RLAPicture& p) { p.channelType = "abc"; }),
       "Color conversion failed. Could not find a proper method."},
      {"right of left", with(10, 0xFFFF),
       "Cannot load image. Invalid or unexpected RLA image format."},
      {"above the pixel limit", huge, "Image of 65536 x 65536 pixels exceeds the size limit"},
      {"row offsets cut short", Bytes(good.begin(), good.begin() + 750), readError},
      {"row beyond the file",
       [&] {
         Bytes f = good;
         PutU32(f, 740, 0x7FFFFFFF);
         return f;
       }(),
       readError},
      {"channel data cut short", Bytes(good.begin(), good.end() - 1), readError},
      {"channel length beyond the file", longLength, readError},
  };
  for (const auto& c : cases) {
    const auto result = test::LoadPicture(c.file, "rla");
    EXPECT_EQ(result.graphic ? "no error" : result.error, c.message) << c.what;
  }
}

// Packets that run past the row are cut at its end.
TEST(RLAReader, OverlongPacketsStayInsideTheRow) {
  Bytes f = WriteRLA({3, 1, false, 8, true, [](int, int, int) { return 0; }});
  // Keeps the header and the one-row table; the table's entry already points at 744, where the
  // hand-made channels now start.
  f.resize(740 + 4);
  // Red repeats 9 a hundred times, green copies 5 bytes, blue repeats 4 once.
  for (const Bytes& channel : {Bytes{99, 9}, Bytes{0xFB, 1, 2, 3, 4, 5}, Bytes{0, 4}}) {
    f.insert(f.end(), {0, static_cast<std::uint8_t>(channel.size())});
    f.insert(f.end(), channel.begin(), channel.end());
  }
  const auto result = test::LoadPicture(f, "rla");
  ASSERT_TRUE(result.graphic) << result.error;
  // Red's 100 repeats are cut at 3; green's 5 copied bytes give 1, 2, 3; blue has one 4, and the
  // bytes it does not reach stay 0.
  EXPECT_EQ(result.image.rgb, (Bytes{9, 1, 4, 9, 2, 0, 9, 3, 0}));
}

// oiiotool's samples of the files, in one run: for each file, its pixels'
// samples in rows from the top (what it leaves out as all zero stays 0); the
// samples of n-bit files are 16-bit values (the n bits repeated).
std::map<std::string, std::vector<std::uint32_t>> ReadOiioSamples(
    const std::vector<fs::path>& files) {
  // Every file is passed in a single oiiotool run, each quoted for the shell.
  std::string command = "oiiotool --dumpdata:empty=0";
  for (const fs::path& file : files) {
    command += ' ';
    command += Quoted(file.string());
  }
  std::string text;
  std::map<std::string, std::vector<std::uint32_t>> samples;
  // A failing run gives an empty map, and the test then fails on the missing entry.
  if (test::RunCommand(command + " 2>/dev/null", &text) != 0) return samples;
  std::istringstream lines(text);
  std::string line;
  std::vector<std::uint32_t>* current = nullptr;
  int width = 0, channels = 0;
  while (std::getline(lines, line)) {
    int x = 0, y = 0, consumed = 0;
    // %n records where the values start after "Pixel (x, y):".
    if (std::sscanf(line.c_str(), " Pixel (%d, %d):%n", &x, &y, &consumed) == 2) {
      // Pixel lines that come before a recognized header line are dropped.
      if (!current) continue;
      std::istringstream values(line.substr(static_cast<std::size_t>(consumed)));
      for (int c = 0; c < channels; ++c)
        values >> current->at((static_cast<std::size_t>(y) * width + x) * channels + c);
      continue;
    }
    // "<file> :  512 x  512, 4 channel, uint8 rla"
    const std::size_t colon = line.rfind(" : ");
    int height = 0;
    // Header lines split at the last " : " into the file name and the size and channel count; any
    // other line stops collecting until the next header.
    if (colon == std::string::npos || std::sscanf(line.c_str() + colon + 3, " %d x %d, %d channel",
                                                  &width, &height, &channels) != 3) {
      current = nullptr;
      continue;
    }
    // Keyed by the name as passed on the command line, which is why the lookup uses file.string().
    current = &samples[line.substr(0, colon)];
    // Pixels the dump leaves out keep the zeros set here.
    current->assign(static_cast<std::size_t>(width) * height * channels, 0);
  }
  return samples;
}

TEST(RLAReader, CorpusMatchesOpenImageIO) {
  PINCHPIC_REQUIRE_CORPUS("rla");
  PINCHPIC_REQUIRE_TOOL("oiiotool");
  const std::vector<fs::path> files = test::CorpusFiles("rla");
  const auto reference = ReadOiioSamples(files);
  int compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto result = test::LoadPictureFile(file);
    ASSERT_TRUE(result.graphic) << result.error;
    const auto found = reference.find(file.string());
    ASSERT_NE(found, reference.end());
    const std::vector<std::uint32_t>& values = found->second;
    const Bytes bytes = test::ReadFileBytes(file);
    // The sample depth from the big-endian field at 658.
    const int bits = bytes[658] << 8 | bytes[659];
    const std::size_t channels = bytes[23] == 1 ? 4 : 3;  // one matte channel or none
    ASSERT_EQ(values.size(), static_cast<std::size_t>(result.graphic->Width()) *
                                 result.graphic->Height() * channels);
    Bytes expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // image.rgb holds three samples per pixel, so the matte sample is skipped.
      if (i % channels == 3) continue;  // alpha: the picture is opaque
      // oiiotool repeats n bits to fill 16. Shifting right by 16 - n keeps the first copy: a
      // 10-bit 0x2AA appears as 0xAAAA, and shifting by 6 gives back 0x2AA.
      const std::uint32_t v = bits == 8 ? values[i] : values[i] >> (16 - bits);
      expected.push_back(To8(v, bits));
    }
    EXPECT_EQ(result.image.rgb, expected);
    ++compared;
  }
  // The corpus holds 6 files.
  EXPECT_EQ(compared, 6);
}

TEST(RLAReader, SignatureTest) {
  const Bytes good = WriteRLA({2, 2, false, 8, true, [](int, int, int) { return 1; }});
  auto recognizes = [](Bytes f) {
    TMemoryStream stream(std::move(f));
    return TRLAGraphic::RecognizesStream(stream);
  };
  EXPECT_TRUE(recognizes(good));
  Bytes f = good;
  PutText(f, 580, "XYZ");
  EXPECT_TRUE(recognizes(f));
  PutText(f, 580, "cmy");
  EXPECT_FALSE(recognizes(f));
  f = good;
  PutU16(f, 26, 0xFFFD);
  EXPECT_FALSE(recognizes(f));
  // A header of exactly 740 bytes, with no row table after it, is refused.
  EXPECT_FALSE(recognizes(Bytes(good.begin(), good.begin() + 740)));
}

TEST(RLAReader, EveryTruncationEndsCleanly) {
  // Rows are read exactly: every cut is an error.
  const Bytes small =
      WriteRLA({6, 3, true, 16, true, [](int x, int y, int c) { return Sample(x, y, c, 16); }});
  auto counts = test::RegistrySweep(small, "rla", test::kEveryLength);
  // No prefix of the generated file loads.
  EXPECT_EQ(counts.refused, counts.cuts);
  PINCHPIC_REQUIRE_CORPUS("rla");
  int files = 0;
  for (const fs::path& path : test::CorpusFiles("rla")) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = test::ReadFileBytes(path);
    // Corpus files use the sweep's default spacing of lengths.
    counts = test::RegistrySweep(file, "rla");
    EXPECT_EQ(counts.refused, counts.cuts);
    ++files;
  }
  EXPECT_EQ(files, 6);
}

}  // namespace
}  // namespace pinchpic
