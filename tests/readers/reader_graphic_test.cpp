/*
 * Tests the reader base class through a small format reader defined here: a four-byte signature,
 * 16-bit little-endian width and height, a bits-per-pixel byte, then the rows. TTestGraphic's
 * LoadFromStream calls BeginLoad, which runs the header step and the size limits and either raises
 * or, when quiet, gives up silently. It then sets up the colour manager and bitmap inside a
 * preparing stage and converts each row inside a transfer stage. TestFile builds such files and
 * LoadError catches the message. The tests check progress events, palettes, limits, recovery after
 * a failed load, signature tests, Assign and the shared error messages.
 */
#include "readers/base/reader_graphic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/checked_math.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A reader for a made-up format, written the way the real readers use the
// base: "TST1", width and height (16-bit little-endian), bits per pixel (8
// grey or 24 RGB), then the rows top first.
class TTestGraphic : public TReaderGraphic {
 public:
  static constexpr const char* kFormat = "TST";
  static constexpr std::uint32_t kSignature = 0x54535431;  // "TST1"
  // Four signature bytes, two for the width, two for the height and one for the bits per pixel: 4
  // + 2 + 2 + 1 = 9.
  static constexpr std::int64_t kHeaderSize = 9;
  explicit TTestGraphic(bool quiet = false) : m_quiet(quiet) {}

  // The test cases below show that a stream holding only the four signature bytes is refused, and
  // that the stream position comes back unchanged either way.
  static bool RecognizesStream(TStream& stream) {
    return TestSignature(stream, 4, [](std::span<const std::uint8_t> block) {
      return block[0] == 'T' && block[1] == 'S' && block[2] == 'T' && block[3] == '1';
    });
  }

  bool ReadHeader(TStream& stream, unsigned imageIndex) override {
    // The base step clears the image record first (see HeaderStepResetsTheRecord), so no field
    // from an earlier load survives into this one.
    TReaderGraphic::ReadHeader(stream, imageIndex);
    // The header is read whole, then its fields from the record.
    if (stream.Remaining() < kHeaderSize) return false;
    ByteRecord header = ReadRecord(stream, kHeaderSize);
    // u32be reads the most significant byte first, so the bytes 'T','S','T','1' give exactly
    // kSignature.
    if (header.u32be() != kSignature) return false;
    TImageProperties& p = ImageProperties();
    // Fields come off the record in file order. Zero sizes are accepted here and refused later by
    // the limit check, as ImageLimitsAreCheckedBeforeAllocating shows.
    p.Width = header.u16le();
    p.Height = header.u16le();
    p.BitsPerPixel = header.u8();
    if (p.BitsPerPixel != 8 && p.BitsPerPixel != 24) return false;
    p.BitsPerSample = 8;
    // 8 bits give one sample per pixel and 24 give three.
    p.SamplesPerPixel = p.BitsPerPixel / 8;
    p.Layout = p.BitsPerPixel == 8 ? slGray : slRGB;
    return true;
  }

  void LoadFromStream(TStream& stream) override {
    const LoadScope load = BeginLoad(stream, kFormat, m_quiet);
    // A false scope means the header was refused by a quiet reader; a loud reader has already
    // raised inside BeginLoad. UnknownHeaderRaisesOrStaysQuiet shows the reader is left empty in
    // that case.
    if (!load) return;
    const TImageProperties& p = ImageProperties();
    {
      // The stage sends a starting event when built and an ending event when destroyed, even when
      // an exception unwinds it. The braces end it before the transfer stage starts.
      ProgressStage preparing(*this, reader_msg::kPreparing);
      TColorManager& cm = ColorManager();
      // The target is BGR for colour, the bitmap's byte order: RGB samples 10, 11, 12 end up as
      // GetPixel's RGB(10, 11, 12).
      cm.Setup({.source = {.layout = p.Layout, .samples = p.SamplesPerPixel},
                .target = {.layout = p.Layout == slGray ? slGray : slBGR,
                           .samples = p.SamplesPerPixel}});
      // Grey images get a 256-entry palette and an 8-bit bitmap (see IndexedTargetGetsItsPalette);
      // colour images get no palette.
      SetupBitmap(p.Layout == slGray ? cm.MakeGrayPalette(false) : TPalette{});
    }
    // After BeginLoad the stream is back at the picture's start, as the offset test shows, so the
    // header is skipped relative to the current position.
    Stream()->Seek(kHeaderSize, TSeekOrigin::soCurrent);
    ProgressStage transfer(*this, reader_msg::kTransfering);
    // For example, 2 pixels wide with 3 samples gives 6 bytes per row.
    const std::size_t rowBytes = static_cast<std::size_t>(p.Width) * p.SamplesPerPixel;
    for (int y = 0; y < p.Height; ++y) {
      // When fewer than rowBytes remain, the callback raises "Stream read error in TST file."
      const ByteRecord row = ReadRecord(*Stream(), rowBytes, [] { ReadError(kFormat); });
      const std::span<const std::uint8_t> planes[] = {row.data()};
      ColorManager().ConvertLine(planes, RowSpan(y), static_cast<std::uint32_t>(p.Width));
      // Each finished row sends a running event with y x 100 / height, rounded: 0, 33 and 67 for
      // three rows, with the row's rectangle to redraw.
      RowDone(y);
    }
  }

  using TReaderGraphic::ReadAtMost;
  using TReaderGraphic::ReadBlock;

 private:
  // Passed to BeginLoad; when true, a refused header neither raises nor keeps the previous image.
  bool m_quiet;
};

// Sample i is firstSample + i, wrapping at 256. A 2 x 3 RGB file holds 18 samples, 10 to 27, so
// pixel (1, 2) is 25, 26, 27.
Bytes TestFile(int width, int height, int bits, std::uint8_t firstSample = 10) {
  Bytes f{'T',
          'S',
          'T',
          '1',
          std::uint8_t(width),
          std::uint8_t(width >> 8),
          std::uint8_t(height),
          std::uint8_t(height >> 8),
          std::uint8_t(bits)};
  for (int i = 0; i < width * height * bits / 8; ++i) f.push_back(std::uint8_t(firstSample + i));
  return f;
}

// Gives the exception's message, or "no error" when the load returns normally.
std::string LoadError(TTestGraphic& g, const Bytes& bytes) {
  TMemoryStream stream(bytes);
  try {
    g.LoadFromStream(stream);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// One OnProgress call, kept so that the test can check the sequence afterwards.
struct Event {
  TProgressStage stage;
  int percent;
  bool redraw;
  TRect rect;
  std::string text;
};

TEST(ReaderGraphic, LoadsRelativeToTheStreamPositionWithProgress) {
  // The image sits 5 bytes into a larger buffer.
  Bytes bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  const Bytes image = TestFile(2, 3, 24);
  bytes.insert(bytes.end(), image.begin(), image.end());
  TMemoryStream stream(bytes);
  stream.SetPosition(5);

  TTestGraphic g;
  std::vector<Event> events;
  g.OnProgress = [&](TPersistent*, TProgressStage stage, std::uint8_t percent, bool redraw,
                     const TRect& rect, const std::string& text) {
    events.push_back({stage, percent, redraw, rect, text});
  };
  g.LoadFromStream(stream);
  ASSERT_EQ(g.Width(), 2);
  ASSERT_EQ(g.Height(), 3);
  EXPECT_EQ(g.PixelFormat(), pf24bit);
  // RGB samples 10, 11, 12 become blue 12, green 11, red 10.
  EXPECT_EQ(g.GetPixel(0, 0), RGB(10, 11, 12));
  EXPECT_EQ(g.GetPixel(1, 2), RGB(25, 26, 27));

  using S = TProgressStage;
  // Two events for preparing, then one transfer start, three row events and one transfer end.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].stage, S::psStarting);
  EXPECT_EQ(events[0].text, "Preparing...");
  EXPECT_FALSE(events[0].redraw);
  EXPECT_EQ(events[0].rect, Rect(0, 0, 2, 1));
  EXPECT_EQ(events[1].stage, S::psEnding);
  EXPECT_EQ(events[2].stage, S::psStarting);
  EXPECT_EQ(events[2].text, "Transfering...");
  const int percents[] = {0, 33, 67};  // row x 100 / height, rounded
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(events[3 + y].stage, S::psRunning);
    EXPECT_EQ(events[3 + y].percent, percents[y]);
    EXPECT_TRUE(events[3 + y].redraw);
    EXPECT_EQ(events[3 + y].rect, Rect(0, y, 2, y + 1));
    EXPECT_EQ(events[3 + y].text, "");
  }
  EXPECT_EQ(events[6].stage, S::psEnding);
  EXPECT_EQ(events[6].percent, 0);
}

TEST(ReaderGraphic, IndexedTargetGetsItsPalette) {
  TTestGraphic g;
  TMemoryStream stream(TestFile(3, 1, 8, 100));
  g.LoadFromStream(stream);
  EXPECT_EQ(g.PixelFormat(), pf8bit);
  EXPECT_EQ(g.Palette().size(), 256u);
  EXPECT_EQ(g.GetPixel(2, 0), RGB(102, 102, 102));
}

TEST(ReaderGraphic, UnknownHeaderRaisesOrStaysQuiet) {
  const Bytes junk{'N', 'O', 'P', 'E', 1, 0, 1, 0, 8, 0};
  TTestGraphic loud;
  EXPECT_EQ(LoadError(loud, junk), "Cannot load image. Invalid or unexpected TST image format.");
  TTestGraphic quiet(true);
  TMemoryStream stream(TestFile(2, 2, 8));
  // A good load first, so that the test can see the refused junk load clear it.
  quiet.LoadFromStream(stream);
  ASSERT_FALSE(quiet.Empty());
  EXPECT_EQ(LoadError(quiet, junk), "no error");
  EXPECT_TRUE(quiet.Empty());  // the previous image is gone
}

TEST(ReaderGraphic, ImageLimitsAreCheckedBeforeAllocating) {
  TTestGraphic g;
  EXPECT_EQ(LoadError(g, TestFile(0, 5, 8)),
            "Cannot load image. Invalid or unexpected TST image format.");
  EXPECT_EQ(LoadError(g, TestFile(5, 0, 8)),
            "Cannot load image. Invalid or unexpected TST image format.");
  // 65535 x 65535 is above 2^29 pixels; the header alone is refused.
  Bytes huge = TestFile(1, 1, 8);
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  // The file holds only one pixel of data, so the refusal has to come from the header values
  // alone.
  EXPECT_EQ(LoadError(g, huge), "Image of 65535 x 65535 pixels exceeds the size limit");
  EXPECT_TRUE(g.Empty());
}

TEST(ReaderGraphic, FailedLoadEndsItsStageAndTheReaderLoadsAgain) {
  TTestGraphic g;
  int starts = 0, ends = 0;
  g.OnProgress = [&](TPersistent*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                     const std::string&) {
    starts += stage == TProgressStage::psStarting;
    ends += stage == TProgressStage::psEnding;
  };
  Bytes truncated = TestFile(4, 4, 24);
  // 48 bytes of pixels less 5 leaves 7 of the last row's 12 bytes, so the failure comes during the
  // transfer stage.
  truncated.resize(truncated.size() - 5);
  EXPECT_EQ(LoadError(g, truncated), "Stream read error in TST file.");
  // Both stages end despite the exception: the preparing stage normally, and the transfer stage
  // while unwinding.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(LoadError(g, TestFile(2, 2, 8)), "no error");
  EXPECT_EQ(g.Width(), 2);
  // The 2 x 2 grey samples are 10 to 13, so pixel (1, 1) is 13.
  EXPECT_EQ(g.GetPixel(1, 1), RGB(13, 13, 13));
}

TEST(ReaderGraphic, SignatureTestLeavesTheStreamWhereItWas) {
  const Bytes file = TestFile(1, 1, 8);
  struct Case {
    Bytes bytes;
    std::int64_t position;
    bool expected;
  };
  const Case cases[] = {
      {file, 0, true},
      {Bytes{'X', 'T', 'S', 'T', '1', 0}, 1, true},
      {Bytes{'T', 'S', 'T', '1'}, 0, false},  // no more than the block remains
      {Bytes{'T', 'S', 'T', '2', 0}, 0, false},
      {Bytes{}, 0, false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    stream.SetPosition(c.position);
    EXPECT_EQ(TTestGraphic::RecognizesStream(stream), c.expected);
    EXPECT_EQ(stream.Position(), c.position);
  }
  TMemoryStream any(file);
  // The base class recognizes nothing itself.
  EXPECT_FALSE(TReaderGraphic::RecognizesStream(any));

  test::TempDir dir;
  test::WriteFileBytes(dir / "a.tst", file);
  EXPECT_TRUE(TReaderGraphic::RecognizesFile<TTestGraphic>((dir / "a.tst").string()));
}

TEST(ReaderGraphic, HeaderStepResetsTheRecord) {
  TTestGraphic g;
  g.ImageProperties().RowsPerStrip = {1, 2};
  g.ImageProperties().FileGamma = 0.5f;
  g.ImageProperties().Compression = ctLZW;
  TMemoryStream stream(Bytes{'N', 'O'});
  // The qualified call runs the base step alone, without the override.
  EXPECT_FALSE(g.TReaderGraphic::ReadHeader(stream, 0));
  EXPECT_TRUE(g.ImageProperties().RowsPerStrip.empty());
  EXPECT_EQ(g.ImageProperties().FileGamma, 1.0f);
  EXPECT_EQ(g.ImageProperties().Compression, ctUnknown);
}

TEST(ReaderGraphic, AssignCopiesThePropertiesAndPixels) {
  TTestGraphic source;
  TMemoryStream stream(TestFile(2, 2, 8));
  source.LoadFromStream(stream);
  // Set after the load, so the check shows that Assign copies the properties as they are at that
  // moment.
  source.ImageProperties().JPEGTables = {1, 2, 3};
  TTestGraphic copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.ImageProperties().Width, 2);
  EXPECT_EQ(copy.ImageProperties().JPEGTables, (Bytes{1, 2, 3}));
  EXPECT_EQ(copy.GetPixel(1, 1), source.GetPixel(1, 1));
}

TEST(ReaderGraphic, SharedMessages) {
  auto message = [](auto raise) {
    try {
      raise();
    } catch (const EInvalidGraphic& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { TReaderGraphic::CompressionNotSupportedError("TIF/TIFF"); }),
            "Cannot load image. The compression scheme is not supported for TIF/TIFF files.");
  EXPECT_EQ(message([] { TReaderGraphic::InvalidColorFormatError(reader_msg::kFormatPCX); }),
            "Invalid color format in PCX file.");
  EXPECT_EQ(message([] { TReaderGraphic::ReadError(reader_msg::kFormatPPM); }),
            "Stream read error in PPM file.");
  EXPECT_EQ(message([] { TReaderGraphic::InvalidFormatError(reader_msg::kFormatSGI); }),
            "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.");
}

TEST(ReaderGraphic, DeclaredLengthsMustFitTheData) {
  TMemoryStream stream(Bytes(10, 7));
  stream.SetPosition(4);
  // Six bytes are asked for from position 4 of 10, which is exactly what remains.
  EXPECT_EQ(TTestGraphic::ReadBlock(stream, 6, "PSP"), Bytes(6, 7));
  stream.SetPosition(4);
  try {
    TTestGraphic::ReadBlock(stream, std::uint64_t{1} << 40, "PSP");  // never allocated
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Stream read error in PSP file.");
  }
  // A length beyond the remaining bytes raises before any reading, so the position stays where it
  // was.
  EXPECT_EQ(stream.Position(), 4);
  // ReadAtMost clamps the request to the 6 bytes that remain.
  EXPECT_EQ(TTestGraphic::ReadAtMost(stream, 100).size(), 6u);
}

}  // namespace
}  // namespace pinchpic
