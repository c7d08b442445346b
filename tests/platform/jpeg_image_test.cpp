#include "platform/jpeg_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "common/hostile_files.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

struct Pixels {
  int width = 0, height = 0, channels = 3;
  std::vector<std::uint8_t> samples;  // top row first
};

// Reads a binary PPM (P6) or PGM (P5) with maxval 255, as djpeg writes them.
Pixels ReadPnm(const fs::path& file) {
  const auto bytes = test::ReadFileBytes(file);
  Pixels p;
  char magic[3] = {};
  int maxval = 0, consumed = 0;
  const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  if (std::sscanf(head.c_str(), "%2s %d %d %d%n", magic, &p.width, &p.height, &maxval, &consumed) !=
      4)
    throw std::runtime_error("not a PNM: " + file.string());
  p.channels = std::string(magic) == "P5" ? 1 : 3;
  p.samples.assign(bytes.begin() + consumed + 1, bytes.end());
  return p;
}

// The bitmap's pixels as R, G, B (or grey when channels is 1) samples.
std::vector<std::uint8_t> SamplesOf(TBitmap& bitmap, int channels) {
  std::vector<std::uint8_t> out;
  std::vector<TColor> row(static_cast<std::size_t>(bitmap.Width()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    bitmap.ReadRowColors(y, row.data());
    for (TColor c : row) {
      if (channels == 1)
        out.push_back(GetRValue(c));
      else
        out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  }
  return out;
}

std::unique_ptr<TBitmap> Decode(const fs::path& file) {
  auto bitmap = std::make_unique<TBitmap>();
  TJPEGImage jpeg;
  jpeg.LoadFromFile(file.string());
  bitmap->Assign(&jpeg);
  return bitmap;
}

std::string Quoted(const fs::path& p) {
  return std::string("'").append(p.string()).append("'");
}

// The library's reference program with its default settings (accurate integer
// IDCT, fancy upsampling, block smoothing) must give exactly our pixels.
TEST(JpegDecode, ColourFilesMatchDjpegExactly) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  PINCHPIC_REQUIRE_TOOL("djpeg");
  test::TempDir tmp;
  // Baseline 4:2:0, progressive, EXIF, 16-bit quantisation tables, arithmetic coding.
  // A progressive file cut after its first scans is where block smoothing shows.
  auto cut = test::ReadFileBytes(test::CorpusDir() / "jpeg" / "cat.jpg");
  cut.resize(cut.size() * 2 / 5);
  test::WriteFileBytes(tmp / "cut-progressive.jpg", cut);
  for (const char* name :
       {"testorig.jpg", "testimgint.jpg", "testimgari.jpg", "cat.jpg", "3.jpg",
        "hopper_16bit_qtables.jpg", "exif-xmp-metadata.jpg", "flower.jpg", "cut-progressive.jpg"}) {
    SCOPED_TRACE(name);
    fs::path source = test::CorpusDir() / "jpeg" / name;
    if (!fs::exists(source)) source = tmp / name;
    // Exit status 2 means warnings (the cut file).
    const int status = test::RunCommand("djpeg -ppm -outfile " + Quoted(tmp / "ref.ppm") + " " +
                                        Quoted(source) + " 2>/dev/null");
    ASSERT_TRUE(status == 0 || status == 2) << status;
    const Pixels ref = ReadPnm(tmp / "ref.ppm");
    auto decoded = Decode(source);
    TBitmap& bitmap = *decoded;
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    ASSERT_EQ(bitmap.Width(), ref.width);
    ASSERT_EQ(bitmap.Height(), ref.height);
    EXPECT_TRUE(SamplesOf(bitmap, 3) == ref.samples);
  }
}

// Greyscale files go through the one-pass quantiser to at most 236 shades.
TEST(JpegDecode, GreyFilesAreQuantisedTo236ColoursLikeDjpeg) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  PINCHPIC_REQUIRE_TOOL("djpeg");
  test::TempDir tmp;
  const fs::path source = test::CorpusDir() / "jpeg" / "hopper_gray.jpg";
  ASSERT_EQ(test::RunCommand("djpeg -colors 236 -pnm -outfile " + Quoted(tmp / "ref.pgm") + " " +
                             Quoted(source)),
            0);
  const Pixels ref = ReadPnm(tmp / "ref.pgm");
  ASSERT_EQ(ref.channels, 1);
  auto decoded = Decode(source);
  TBitmap& bitmap = *decoded;
  EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
  EXPECT_LE(bitmap.Palette().size(), 236u);
  EXPECT_GT(bitmap.Palette().size(), 200u);
  for (const auto& e : bitmap.Palette()) EXPECT_TRUE(e.peRed == e.peGreen && e.peGreen == e.peBlue);
  EXPECT_TRUE(SamplesOf(bitmap, 1) == ref.samples);
}

// Adobe CMYK files become RGB (inverted CMYK: R = C * K / 255), as Pillow does it.
TEST(JpegDecode, AdobeCmykIsConvertedToRgb) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  PINCHPIC_REQUIRE_PIL();
  test::TempDir tmp;
  const fs::path source = test::CorpusDir() / "jpeg" / "pil_sample_cmyk.jpg";
  ASSERT_EQ(test::RunCommand(test::PythonWithPil() +
                             " -c \"from PIL import Image; "
                             "Image.open('" +
                             source.string() + "').convert('RGB').save('" +
                             (tmp / "ref.ppm").string() + "')\""),
            0);
  const Pixels ref = ReadPnm(tmp / "ref.ppm");
  auto decoded = Decode(source);
  TBitmap& bitmap = *decoded;
  ASSERT_EQ(bitmap.Width(), ref.width);
  ASSERT_EQ(bitmap.Height(), ref.height);
  const auto ours = SamplesOf(bitmap, 3);
  ASSERT_EQ(ours.size(), ref.samples.size());
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(ours[i] - ref.samples[i]));
  EXPECT_EQ(worst, 0);
}

// A minimal baseline JPEG made by the library: 8 x 8 grey, for header surgery.
std::vector<std::uint8_t> SmallJpeg(int width = 8, int height = 8) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  return EncodeJpeg(bitmap, JpegEncodeOptions{});
}

// Offset of the SOF0 marker's height field.
std::size_t Sof0SizeOffset(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
  throw std::runtime_error("no SOF0");
}

std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  TJPEGImage jpeg;
  TMemoryStream stream(bytes);
  try {
    jpeg.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "";
}

TEST(JpegDecode, BadDataRaisesJpegErrorWithTheLibraryCode) {
  const auto valid = SmallJpeg();
  auto noImage = valid;
  noImage.resize(Sof0SizeOffset(valid) - 5);  // ends before the frame header
  auto zeroWidth = valid;
  zeroWidth[Sof0SizeOffset(valid) + 2] = zeroWidth[Sof0SizeOffset(valid) + 3] = 0;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not a JPEG", {'B', 'M', 1, 2, 3, 4}},
      {"markers only", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"cut before the frame", noImage},
      {"zero width", zeroWidth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = LoadError(c.bytes);
    int code = -1;
    EXPECT_EQ(std::sscanf(message.c_str(), "JPEG error #%d", &code), 1) << message;
    EXPECT_GT(code, 0);
  }
}

TEST(JpegDecode, TwelveBitFilesAreRefusedWithJpegError) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  EXPECT_EQ(LoadError(test::ReadFileBytes(test::CorpusDir() / "jpeg" / "monkey12.jpg"))
                .rfind("JPEG error #", 0),
            0u);
}

// Beyond 2^29 pixels the header is refused before libjpeg allocates anything.
TEST(JpegDecode, PicturesBeyondTheLimitAreRefusedAtLoad) {
  auto bytes = SmallJpeg();
  const std::size_t at = Sof0SizeOffset(bytes);
  bytes[at] = 0xFD, bytes[at + 1] = 0xE8;      // height 65000
  bytes[at + 2] = 0xFD, bytes[at + 3] = 0xE8;  // width 65000
  EXPECT_EQ(LoadError(bytes), "Image of 65000 x 65000 pixels exceeds the size limit");
}

// libjpeg makes up whatever the data lacks, so a header of hundreds of
// megapixels over a few hundred bytes would cost its whole size. Huffman data
// needs at least a bit per 8 x 8 block: larger claims are refused at load.
TEST(JpegDecode, PicturesLargerThanTheirDataAreRefusedAtLoad) {
  TBitmap pattern;
  pattern.SetSize(16, 16);
  for (const bool progressive : {false, true}) {
    JpegEncodeOptions options;
    options.progressive = progressive;
    const auto small = EncodeJpeg(pattern, options);
    for (auto [width, height] : {std::pair{23170, 23170}, std::pair{65500, 8196}}) {
      const auto claim = test::hostile::WithJpegSize(small, static_cast<std::uint16_t>(width),
                                                     static_cast<std::uint16_t>(height));
      EXPECT_EQ(LoadError(claim), "Image of " + std::to_string(width) + " x " +
                                      std::to_string(height) + " pixels cannot come from " +
                                      std::to_string(claim.size()) + " bytes of data")
          << progressive;
    }
    // Up to 2^24 pixels the data is not questioned: libjpeg fills the rest.
    TJPEGImage jpeg;
    TMemoryStream stream(test::hostile::WithJpegSize(small, 4096, 4096));
    jpeg.LoadFromStream(stream);
    EXPECT_EQ(jpeg.Width(), 4096) << progressive;
  }
}

// Markers are walked one after the other: many of them cost time in
// proportion (the benchmark times it) and change nothing.
TEST(JpegDecode, HundredThousandMarkersBeforeTheFrameAreSkipped) {
  TBitmap pattern;
  pattern.SetSize(16, 8);
  pattern.Canvas().BrushColor = RGB(0, 0, 255);
  pattern.Canvas().FillRect(Rect(8, 0, 16, 8));
  const auto bytes = test::hostile::WithJpegComments(EncodeJpeg(pattern, {}), 100000);
  TJPEGImage jpeg;
  TMemoryStream stream(bytes);
  jpeg.LoadFromStream(stream);
  TBitmap bitmap;
  bitmap.Assign(&jpeg);
  ASSERT_EQ(bitmap.Width(), 16);
  EXPECT_GT(GetRValue(bitmap.GetPixel(2, 2)), 200);
  EXPECT_GT(GetBValue(bitmap.GetPixel(13, 2)), 200);
  EXPECT_LT(GetRValue(bitmap.GetPixel(13, 2)), 60);
}

// Every scan makes the decoder walk all coefficients again; a file repeating a
// scan thousands of times (which the library only warns about) is refused.
TEST(JpegDecode, EndlessScanListsAreRefused) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  const auto original =
      test::ReadFileBytes(test::CorpusDir() / "jpeg" / "test.jpg");  // progressive
  // The last scan: from the last SOS marker to the end-of-image marker.
  std::size_t sos = 0;
  for (std::size_t i = 0; i + 1 < original.size(); ++i)
    if (original[i] == 0xFF && original[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  const std::size_t eoi = original.size() - 2;
  ASSERT_EQ(original[eoi + 1], 0xD9);
  std::vector<std::uint8_t> bytes(original.begin(), original.begin() + static_cast<long>(eoi));
  for (int i = 0; i < 1100; ++i)
    bytes.insert(bytes.end(), original.begin() + static_cast<long>(sos),
                 original.begin() + static_cast<long>(eoi));
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  EXPECT_EQ(LoadError(bytes), "JPEG image has more than 1000 scans");
}

// Bigger pictures may have fewer scans: scans times blocks is what the decoder
// walks. 1536 x 1536 at 4:2:0 has 55296 blocks; 2^25 block-scans allow 606.
TEST(JpegDecode, ScansOfBigPicturesAreBoundedByTheirWalk) {
  TBitmap white;
  white.SetSize(1536, 1536);
  JpegEncodeOptions options;
  options.progressive = true;
  const auto original = EncodeJpeg(white, options);
  std::size_t sos = 0;
  for (std::size_t i = 0; i + 1 < original.size(); ++i)
    if (original[i] == 0xFF && original[i + 1] == 0xDA) sos = i;
  const std::size_t eoi = original.size() - 2;
  std::vector<std::uint8_t> bytes(original.begin(), original.begin() + static_cast<long>(eoi));
  for (int i = 0; i < 700; ++i)
    bytes.insert(bytes.end(), original.begin() + static_cast<long>(sos),
                 original.begin() + static_cast<long>(eoi));
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  EXPECT_EQ(LoadError(bytes), "JPEG image has more than 606 scans");
  EXPECT_EQ(LoadError(original), "");
}

// A file cut in its scan data still decodes (the library fills the rest), as
// viewers show such files.
TEST(JpegDecode, TruncatedScanDataStillGivesAPicture) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  auto bytes = test::ReadFileBytes(test::CorpusDir() / "jpeg" / "testorig.jpg");
  bytes.resize(bytes.size() / 2);
  TJPEGImage jpeg;
  TMemoryStream stream(bytes);
  jpeg.LoadFromStream(stream);
  TBitmap bitmap;
  bitmap.Assign(&jpeg);
  EXPECT_EQ(bitmap.Width(), 227);
  EXPECT_EQ(bitmap.Height(), 149);
}

// A bitmap with distinct colours, so that channel order mistakes show.
std::unique_ptr<TBitmap> TestPattern(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap->SetPixel(x, y,
                       RGB(static_cast<std::uint8_t>(x * 255 / width),
                           static_cast<std::uint8_t>(y * 255 / height), x < width / 2 ? 40 : 210));
  return bitmap;
}

void WritePpm(TBitmap& bitmap, const fs::path& file) {
  std::string header =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  const auto rgb = SamplesOf(bitmap, 3);
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  test::WriteFileBytes(file, bytes);
}

// Quality 75 with the library's defaults is what the reference encoder writes
// with -quality 75: the bytes must be identical.
TEST(JpegEncode, Quality75IsByteForByteTheReferenceEncoder) {
  PINCHPIC_REQUIRE_TOOL("cjpeg");
  test::TempDir tmp;
  auto pattern = TestPattern(37, 23);
  TBitmap& bitmap = *pattern;
  WritePpm(bitmap, tmp / "in.ppm");
  ASSERT_EQ(test::RunCommand("cjpeg -quality 75 -outfile " + Quoted(tmp / "ref.jpg") + " " +
                             Quoted(tmp / "in.ppm")),
            0);
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(75);
  jpeg.Assign(&bitmap);
  TMemoryStream out;
  jpeg.SaveToStream(out);
  EXPECT_TRUE(out.Bytes() == test::ReadFileBytes(tmp / "ref.jpg"));
}

TEST(JpegImage, KeepsItsDataAndDecodesItAgain) {
  auto pattern = TestPattern(30, 20);
  TBitmap& bitmap = *pattern;
  TJPEGImage source;
  source.Assign(&bitmap);
  EXPECT_EQ(source.Width(), 30);
  TMemoryStream saved;
  source.SaveToStream(saved);

  TJPEGImage loaded;
  saved.SetPosition(0);
  loaded.LoadFromStream(saved);
  EXPECT_EQ(loaded.Width(), 30);
  EXPECT_EQ(loaded.Height(), 20);
  TMemoryStream again;
  loaded.SaveToStream(again);
  EXPECT_TRUE(again.Bytes() == saved.Bytes());  // loaded data is written back unchanged

  TBitmap decoded;
  decoded.Assign(&loaded);
  ASSERT_EQ(decoded.Width(), 30);
  // Lossy, but near the pattern on average: a channel swap would be far off.
  const auto a = SamplesOf(bitmap, 3), b = SamplesOf(decoded, 3);
  long total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
  EXPECT_LT(total / static_cast<long>(a.size()), 6);
}

TEST(JpegImage, RegistersBothExtensions) {
  RegisterJpegFormat();
  EXPECT_EQ(GetFileFormats().FindExt("JPG"), &TJPEGImage::ClassInfo());
  EXPECT_EQ(GetFileFormats().FindExt("jpeg"), &TJPEGImage::ClassInfo());
  const auto& entries = GetFileFormats().Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].extension, "jpeg");
  EXPECT_EQ(entries.back().extension, "jpg");
  EXPECT_EQ(entries.back().description, "JPEG Image File");
}

}  // namespace
}  // namespace pinchpic
