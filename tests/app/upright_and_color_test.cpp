// The opt-in upright and colour-true copies, end to end through the pipeline,
// against ImageMagick's turns and lcms2's own tificc.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <fstream>

#include "app/pipeline.h"
#include "app/upright.h"
#include "bitmapstuff/target_geometry.h"
#include "common/test_support.h"
#include "formats/format_table.h"
#include "platform/bitmap.h"
#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg_image.h"
#include "platform/zlib_stream.h"

#include <zlib.h>

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Pixels as packed bytes, three per pixel, so the defaulted operator== holds only when both sizes
// and every byte match.
struct Image {
  int width = 0, height = 0;
  Bytes rgb;  // red, green, blue per pixel, rows top down
  bool operator==(const Image&) const = default;
};

// Pipeline callbacks for the tests: clipboard, viewer, settings and quit do nothing, any reported
// error fails the current test, and warnings are collected so a test can count them and read them.
class Recorder : public PipelineServices {
 public:
  std::vector<std::string> warnings;
  void CopyToClipboard(TBitmap&) override {}
  void OpenViewer(const std::string&) override {}
  void ReportError(const std::string& message) override { ADD_FAILURE() << message; }
  void ReportWarning(const std::string& message) override { warnings.push_back(message); }
  void SaveSettings() override {}
  void RequestQuit() override {}
};

// For failure messages: the size and where the first difference would show.
void PrintTo(const Image& image, std::ostream* os) {
  *os << image.width << "x" << image.height << " starting";
  // Prints at most the first twelve bytes, which are the first four pixels, so a large picture
  // keeps the message short.
  for (std::size_t i = 0; i < std::min<std::size_t>(image.rgb.size(), 12); ++i)
    *os << " " << int(image.rgb[i]);
}

// Where two pictures of one size first differ, for failure messages.
std::string FirstDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return "the sizes differ";
  // Byte index i belongs to pixel i / 3, so with width 300, byte 905 is pixel 301, which sits at x
  // 1, y 1.
  for (std::size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
    if (a.rgb[i] != b.rgb[i])
      return "first difference at x " + std::to_string(i / 3 % a.width) + ", y " +
             std::to_string(i / 3 / a.width) + ": " + std::to_string(a.rgb[i]) + " against " +
             std::to_string(b.rgb[i]);
  return "no difference";
}

// Reads every pixel through GetPixel into top-down RGB bytes, the same layout that ReadPpm and
// TestPicture produce.
Image FromBitmap(TBitmap& bitmap) {
  Image image{bitmap.Width(), bitmap.Height(), {}};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const TColor c = bitmap.GetPixel(x, y);
      image.rgb.insert(image.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  return image;
}

// A binary PPM as ImageMagick writes it.
Image ReadPpm(const fs::path& path) {
  const Bytes bytes = test::ReadFileBytes(path);
  std::string header;
  std::size_t pos = 0;
  int fields = 0;
  Image image;
  int values[3] = {};
  // Reads four words separated by white space: the magic, the width, the height and the maximum
  // sample value. Only the width and height are used afterwards.
  while (fields < 4 && pos < bytes.size()) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    std::string word;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) word += static_cast<char>(bytes[pos++]);
    if (fields == 0 && word != "P6") ADD_FAILURE() << path << " is not a binary PPM";
    if (fields > 0) values[fields - 1] = std::stoi(word);
    ++fields;
  }
  ++pos;  // the single white space after the maximum
  image.width = values[0];
  image.height = values[1];
  // Everything after the header is taken as pixel data, and the next line checks its size against
  // width times height times three.
  image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  EXPECT_EQ(image.rgb.size(), 3u * image.width * image.height) << path;
  return image;
}

// Runs ImageMagick's convert on input with the given options, writes an 8-bit binary PPM and reads
// it back; both paths are wrapped in single quotes for the shell.
Image ConvertToImage(const std::string& input, const std::string& options, const fs::path& ppm) {
  const std::string command =
      "convert '" + input + "' " + options + " -depth 8 'ppm:" + ppm.string() + "'";
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return ReadPpm(ppm);
}

// A test picture with smooth runs and hard edges in every channel.
Image TestPicture(int width, int height) {
  Image image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Blocks 9 wide and 7 tall on every third diagonal are flat patches of red 250 and blue 20;
      // elsewhere red rises along x and blue is x*y mod 256. At (0,0) this gives 250, 0, 20.
      const bool patch = (x / 9 + y / 7) % 3 == 0;
      image.rgb.push_back(static_cast<std::uint8_t>(patch ? 250 : x * 255 / width));
      image.rgb.push_back(static_cast<std::uint8_t>(y * 255 / height));
      image.rgb.push_back(static_cast<std::uint8_t>(patch ? 20 : (x * y) % 256));
    }
  return image;
}

// Builds a 24-bit bitmap of the same size and sets each pixel from the packed bytes, the reverse
// of FromBitmap.
std::unique_ptr<TBitmap> ToBitmap(const Image& image) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgb[3 * (static_cast<std::size_t>(y) * image.width + x)];
      bitmap->SetPixel(x, y, RGB(p[0], p[1], p[2]));
    }
  return bitmap;
}

// An uncompressed, little-endian TIFF of 8-bit grey (1 sample), RGB (3) or
// CMYK ink (4), with the profile when one is given.
Bytes MakeTiff(int width, int height, const Bytes& samples, int channels, const Bytes& profile) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // The layout is the 8-byte header, then the samples, then one 16-bit bit depth per channel, then
  // the profile, then the directory at the next even offset.
  const std::uint32_t pixelsAt = 8;
  const std::uint32_t bitsAt = pixelsAt + static_cast<std::uint32_t>(samples.size());
  const std::uint32_t profileAt = bitsAt + 2u * channels;
  // For a 61 x 45 RGB picture the samples take 8235 bytes, so the bit depths start at 8243 and the
  // profile at 8249; a 1000-byte profile then puts the directory at 9250.
  const std::uint32_t directoryAt =
      (profileAt + static_cast<std::uint32_t>(profile.size()) + 1) & ~1u;
  // Entries are in ascending tag order. The bit-depth entry holds 8 inline for one channel but
  // points at the stored depths for three or four, and the value chosen from channels is 1, 2 or 5
  // for grey, RGB and ink.
  std::vector<Entry> entries = {
      {256, 4, 1, static_cast<std::uint32_t>(width)},
      {257, 4, 1, static_cast<std::uint32_t>(height)},
      {258, 3, static_cast<std::uint32_t>(channels), channels == 1 ? 8u : bitsAt},
      {259, 3, 1, 1},
      {262, 3, 1,
       channels == 4   ? 5u
       : channels == 3 ? 2u
                       : 1u},
      {273, 4, 1, pixelsAt},
      {277, 3, 1, static_cast<std::uint32_t>(channels)},
      {278, 4, 1, static_cast<std::uint32_t>(height)},
      {279, 4, 1, static_cast<std::uint32_t>(samples.size())},
      {284, 3, 1, 1},
  };
  // The profile entry is added only when a profile is given, and it goes last, so the tag order
  // stays ascending.
  if (!profile.empty())
    entries.push_back({34675, 7, static_cast<std::uint32_t>(profile.size()), profileAt});
  Bytes out = {'I', 'I', 42, 0};
  auto u16 = [&](std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  // The low half is written first, as the II byte-order mark requires.
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u32(directoryAt);
  out.insert(out.end(), samples.begin(), samples.end());
  for (int c = 0; c < channels; ++c) u16(8);
  out.insert(out.end(), profile.begin(), profile.end());
  // Pads with at most one zero byte, so the directory starts at the even offset already written
  // into the header.
  out.resize(directoryAt);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag), u16(e.type), u32(e.count);
    // A single 16-bit value sits in the first half of the four-byte value field, followed by two
    // zero bytes; anything else is written as a 32-bit value or offset.
    if (e.type == 3 && e.count == 1)
      u16(e.value), u16(0);
    else
      u32(e.value);
  }
  // A zero next-directory offset makes this the only directory.
  u32(0);
  return out;
}

std::uint32_t Crc(const std::string& type, const Bytes& data) {
  // The chunk CRC covers the four type bytes and then the data, but not the length.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  return static_cast<std::uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

// The PNG with a chunk inserted after its header chunk.
Bytes InsertPngChunk(const Bytes& png, const std::string& type, const Bytes& data) {
  Bytes chunk;
  auto u32 = [&](std::uint32_t v) {
    chunk.insert(chunk.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                               std::uint8_t(v)});
  };
  // The chunk is length, type, data and CRC, with the numbers big-endian as PNG requires.
  u32(static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  u32(Crc(type, data));
  Bytes out = png;
  out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return out;
}

// The JPEG with APP2 segments carrying the profile in `parts` pieces, written
// in the order given (sequence numbers from 1).
Bytes InsertJpegProfile(const Bytes& jpeg, const Bytes& profile, int parts,
                        const std::vector<int>& order) {
  Bytes segments;
  // Each piece is the size divided by parts and rounded up, so 1000 bytes in 3 parts gives pieces
  // of 334, 334 and 332 bytes; the last is cut at the profile's end.
  const std::size_t piece = (profile.size() + parts - 1) / parts;
  // Only the sequence numbers listed in order are written, so leaving one out yields a profile
  // with a part missing.
  for (int sequence : order) {
    const std::size_t from = (sequence - 1) * piece;
    const std::size_t to = std::min(profile.size(), from + piece);
    // The length counts its own two bytes, the 12-byte mark with its terminating zero, the
    // sequence and count bytes, and the piece: 350 for a 334-byte piece.
    const std::size_t length = 2 + 12 + 2 + (to - from);
    segments.insert(segments.end(), {0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length)});
    const char mark[] = "ICC_PROFILE";
    segments.insert(segments.end(), mark, mark + 12);
    segments.push_back(static_cast<std::uint8_t>(sequence));
    segments.push_back(static_cast<std::uint8_t>(parts));
    segments.insert(segments.end(), profile.begin() + from, profile.begin() + to);
  }
  Bytes out = jpeg;
  // The segments go right after the two-byte start marker, before any segment the encoder wrote.
  out.insert(out.begin() + 2, segments.begin(), segments.end());
  return out;
}

// A raw (uncompressed) 8-bit RGB Photoshop file with the profile as image resource 1039.
Bytes MakePsd(const Image& image, const Bytes& profile) {
  // The header is the signature, version 1, six reserved zero bytes and three channels; height,
  // width, depth 8 and colour mode 3 follow.
  Bytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  auto u16 = [&](std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
  u32(static_cast<std::uint32_t>(image.height));
  u32(static_cast<std::uint32_t>(image.width));
  u16(8), u16(3);
  u32(0);  // colour mode data
  // Resource data is padded to an even length, so an odd-sized profile gets one trailing zero.
  const std::uint32_t padded = static_cast<std::uint32_t>(profile.size() + (profile.size() & 1));
  // A thumbnail-like resource first, so the profile is not the only one.
  u32(12 + 4 + 12 + padded);
  out.insert(out.end(), {'8', 'B', 'I', 'M'}), u16(1036), u16(0), u32(4), u32(0xDEADBEEF);
  out.insert(out.end(), {'8', 'B', 'I', 'M'}), u16(1039), u16(0),
      u32(static_cast<std::uint32_t>(profile.size()));
  out.insert(out.end(), profile.begin(), profile.end());
  if (profile.size() & 1) out.push_back(0);
  u32(0);  // layers and masks
  u16(0);  // raw data
  // Raw data is stored plane by plane: every red byte, then every green byte, then every blue
  // byte.
  for (int c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < image.rgb.size() / 3; ++i) out.push_back(image.rgb[3 * i + c]);
  return out;
}

// The first call only asks for the size and the second fills the buffer; the profile handle is
// closed here, so the caller must not use it afterwards.
Bytes SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Wide-gamut RGB profiles made by lcms2: the Adobe RGB (1998) primaries with
// gamma 563/256, and Display P3 (P3 primaries, D65, the sRGB curve).
Bytes MakeRgbProfile(bool displayP3) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  // One curve object is passed for all three channels: the sRGB-shaped parametric curve for
  // Display P3, or a plain gamma of 563/256 otherwise.
  cmsToneCurve* curve = displayP3 ? cmsBuildParametricToneCurve(nullptr, 4, srgbCurve)
                                  : cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, displayP3 ? &p3 : &adobe, curves);
  cmsFreeToneCurve(curve);
  return SaveProfile(profile);
}

// Fixture holding a temporary folder and a warning recorder; SetUp registers every format before
// each test runs the pipeline.
class OptInCopies : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAllFormats(); }

  // The copy the pipeline makes of path (saved beside it as BMP, then removed).
  Image Copy(const fs::path& path, const PinchSettings& settings) {
    // Warnings are cleared first, so each copy's warnings can be counted on their own.
    m_services.warnings.clear();
    ProcessImageFile(path.string(), settings, m_services, true);
    const fs::path saved = path.parent_path() / (path.stem().string() + ".bmp");
    TBitmap bitmap;
    bitmap.LoadFromFile(saved.string());
    // Removing the copy means a later Copy of the same file cannot read a stale result.
    fs::remove(saved);
    return FromBitmap(bitmap);
  }

  // Saves only, as BMP, so Copy finds the result beside the source; all other settings keep their
  // defaults, including the 200 maximum.
  static PinchSettings Settings(bool upright, bool colorManaged) {
    PinchSettings s;
    s.action = Action::Save;
    s.saveAs = SaveAs::Bmp;
    s.upright = upright;
    s.colorManaged = colorManaged;
    return s;
  }

  // Full size, no frame, no boost: the copy holds the picture's own pixels.
  static PinchSettings Identity(bool colorManaged) {
    PinchSettings s = Settings(false, colorManaged);
    s.maximum = 0;
    s.frame = false;
    return s;
  }

  // lcms2's tificc on a TIFF of the pixels with the profile.
  Image Tificc(const Image& pixels, const Bytes& profile, int channels = 3,
               const Bytes& inks = {}) {
    // Writes the pixels, or the inks when channels is not 3, as a TIFF with the profile, lets
    // tificc convert it, and reads the result through ImageMagick, so both sides end in the same
    // Image layout.
    const fs::path in = m_dir / "tificc-in.tif", out = m_dir / "tificc-out.tif";
    test::WriteFileBytes(in, MakeTiff(pixels.width, pixels.height,
                                      channels == 3 ? pixels.rgb : inks, channels, profile));
    const std::string command = "tificc '" + in.string() + "' '" + out.string() + "' 2>&1";
    EXPECT_EQ(test::RunCommand(command), 0) << command;
    return ConvertToImage(out.string(), "", m_dir / "tificc-out.ppm");
  }

  test::TempDir m_dir;
  Recorder m_services;
};

TEST(UprightGeometry, TargetRectTreatsBothSidesAlike) {
  // Turning the reduced copy equals reducing the turned picture only if the
  // target of a w x h picture is the turned target of an h x w one.
  const struct {
    int width, height, maximum;
  } cases[] = {{400, 300, 200}, {300, 300, 200}, {1201, 7, 0}, {1000, 999, 1000},
               {999, 201, 200}, {201, 3, 200},   {2000, 1, 3}, {5, 5, 5}};
  // The cases cover wide and tall pictures, a square, extreme ratios, zero and tiny maximums, and
  // sizes just over the maximum.
  for (const auto& c : cases) {
    TBitmap wide, tall;
    wide.SetSize(c.width, c.height);
    tall.SetSize(c.height, c.width);
    const TRect a = TargetRect(wide, c.maximum), b = TargetRect(tall, c.maximum);
    EXPECT_EQ(a.Width(), b.Height()) << c.width << "x" << c.height << " max " << c.maximum;
    EXPECT_EQ(a.Height(), b.Width()) << c.width << "x" << c.height << " max " << c.maximum;
  }
}

// For each format, one stripped base file gets orientations 1 to 8 stamped onto copies by
// exiftool. Each upright copy must equal the orientation-1 copy turned by ImageMagick.
TEST_F(OptInCopies, EveryOrientationIsTheUnturnedCopyTurned) {
  PINCHPIC_REQUIRE_TOOL("exiftool");
  PINCHPIC_REQUIRE_TOOL("convert");
  const fs::path source = m_dir / "source.bmp";
  ToBitmap(TestPicture(300, 211))->SaveToFile(source.string());
  // ImageMagick's own operation for each orientation.
  const char* const turns[9] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                                "-transpose", "-rotate 90", "-transverse", "-rotate 270"};
  for (const char* format : {"jpg", "tif", "png"}) {
    const fs::path base = m_dir / (std::string("base.") + format);
    // -strip removes any orientation tag the base might carry, so only exiftool's value is seen.
    ASSERT_EQ(test::RunCommand("convert '" + source.string() + "' -strip '" + base.string() + "'"),
              0);
    // One exiftool run writes the eight files.
    std::string arguments;
    // Each block of arguments ends with -execute, so one exiftool process handles all eight
    // writes; -n writes the orientation as its number.
    for (int orientation = 1; orientation <= 8; ++orientation)
      arguments +=
          "-q\n-n\n-Orientation=" + std::to_string(orientation) + "\n-o\n" +
          (m_dir / (std::string("o") + std::to_string(orientation) + "." + format)).string() +
          "\n" + base.string() + "\n-execute\n";
    const fs::path argfile = m_dir / "exiftool.args";
    test::WriteFileBytes(argfile, Bytes(arguments.begin(), arguments.end()));
    ASSERT_EQ(test::RunCommand("exiftool -@ '" + argfile.string() + "'"), 0);
    Image unturned;
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(orientation));
      const fs::path file = m_dir / (std::string("o") + std::to_string(orientation) + "." + format);
      const Image upright = Copy(file, Settings(true, false));
      if (orientation == 1) {
        unturned = upright;
        EXPECT_EQ(unturned.width, 200);
        // 300 x 211 reduced to a 200 maximum: 211 * 200 / 300 is 140.67, which becomes 141.
        EXPECT_EQ(unturned.height, 141);
        continue;
      }
      const fs::path unturnedBmp = m_dir / "unturned.bmp";
      // The unturned copy goes through a BMP file, so ImageMagick turns exactly the pixels the
      // pipeline produced.
      ToBitmap(unturned)->SaveToFile(unturnedBmp.string());
      const Image turned =
          ConvertToImage(unturnedBmp.string(), turns[orientation], m_dir / "turned.ppm");
      EXPECT_EQ(upright, turned) << FirstDifference(upright, turned);
      // Switched off, the tag changes nothing.
      EXPECT_EQ(Copy(file, Settings(false, false)), unturned);
    }
  }
}

// For each wide-gamut profile in TIFF, JPEG, PNG and PSD, the managed copy must match tificc's
// conversion of the same pixels. The plain twin and the switched-off setting leave the pixels as
// stored.
TEST_F(OptInCopies, ProfilesAreAppliedAsTificcAppliesThem) {
  PINCHPIC_REQUIRE_TOOL("tificc");
  PINCHPIC_REQUIRE_TOOL("convert");
  const Image picture = TestPicture(61, 45);
  for (const bool displayP3 : {false, true}) {
    const Bytes profile = MakeRgbProfile(displayP3);
    const auto bitmap = ToBitmap(picture);
    const Bytes jpeg = EncodeJpeg(*bitmap, {});
    const fs::path pngPlain = m_dir / "plain.png";
    bitmap->SaveToFile((m_dir / "plain.bmp").string());
    ASSERT_EQ(test::RunCommand("convert '" + (m_dir / "plain.bmp").string() +
                               "' -strip 'PNG24:" + pngPlain.string() + "'"),
              0);
    // The iCCP data is a profile name, its terminating zero and compression method 0, followed by
    // the zlib-compressed profile.
    Bytes iccp = {'I', 'C', 'C', 0, 0};
    {
      Bytes packed;
      ASSERT_TRUE(DeflateWhole(profile, 9, packed));
      iccp.insert(iccp.end(), packed.begin(), packed.end());
    }
    const struct {
      const char* name;
      Bytes plain, profiled;
    } files[] = {
        {"tiff.tif", MakeTiff(picture.width, picture.height, picture.rgb, 3, {}),
         MakeTiff(picture.width, picture.height, picture.rgb, 3, profile)},
        // Three segments, the last first.
        {"jpeg.jpg", jpeg, InsertJpegProfile(jpeg, profile, 3, {3, 1, 2})},
        {"png.png", test::ReadFileBytes(pngPlain),
         InsertPngChunk(test::ReadFileBytes(pngPlain), "iCCP", iccp)},
        {"psd.psd", MakePsd(picture, {}), MakePsd(picture, profile)},
    };
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.name) + (displayP3 ? " Display P3" : " Adobe RGB"));
      const fs::path plain = m_dir / (std::string("plain-") + f.name);
      const fs::path profiled = m_dir / f.name;
      test::WriteFileBytes(plain, f.plain);
      test::WriteFileBytes(profiled, f.profiled);
      // The pixels as stored are the input given to tificc, so any decoding difference in the
      // format itself cannot affect the comparison.
      const Image asStored = Copy(profiled, Identity(false));
      EXPECT_EQ(asStored, Copy(plain, Identity(false))) << "switched off, the profile is ignored";
      const Image managed = Copy(profiled, Identity(true));
      // Every profile here is usable, so no warning is expected.
      EXPECT_TRUE(m_services.warnings.empty());
      const Image expected = Tificc(asStored, profile);
      EXPECT_EQ(managed, expected) << FirstDifference(managed, expected);
      EXPECT_NE(managed, asStored) << "a wide-gamut profile moves these colours";
      // A file without a profile is taken as sRGB already.
      EXPECT_EQ(Copy(plain, Identity(true)), asStored);
    }
  }
}

TEST_F(OptInCopies, GreyProfileIsAppliedAsTificcAppliesIt) {
  PINCHPIC_REQUIRE_TOOL("tificc");
  PINCHPIC_REQUIRE_TOOL("convert");
  const Image picture = TestPicture(40, 30);
  Bytes grey;
  // The red channel serves as the grey sample.
  for (std::size_t i = 0; i < picture.rgb.size(); i += 3) grey.push_back(picture.rgb[i]);
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  // A grey profile with gamma 1.8 and a D50 white point.
  const Bytes profile = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  const fs::path file = m_dir / "grey.tif", reference = m_dir / "grey-srgb.tif";
  test::WriteFileBytes(file, MakeTiff(picture.width, picture.height, grey, 1, profile));
  std::string said;
  // tificc's output is captured in said and shown if the command fails.
  ASSERT_EQ(
      test::RunCommand("tificc '" + file.string() + "' '" + reference.string() + "' 2>&1", &said),
      0)
      << said;
  const Image expected = ConvertToImage(reference.string(), "", m_dir / "grey-srgb.ppm");
  const Image managed = Copy(file, Identity(true));
  EXPECT_EQ(managed, expected) << FirstDifference(managed, expected);
  // Shows the profile really changes these pixels, so the equality above cannot be met by doing
  // nothing.
  EXPECT_NE(managed, Copy(file, Identity(false)));
}

TEST_F(OptInCopies, CmykJpegIsConvertedFromItsInks) {
  PINCHPIC_REQUIRE_TOOL("tificc");
  PINCHPIC_REQUIRE_TOOL("convert");
  const fs::path cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!fs::exists(cmykProfile)) GTEST_SKIP() << cmykProfile << " is absent (libgs-common)";
  // Flat 8 x 8 blocks at quality 100 decode to the stored inks exactly, so
  // ImageMagick's decoding of the same file gives the same inks.
  const fs::path jpeg = m_dir / "cmyk.jpg";
  // A 6 x 5 plasma scaled by 800% gives 48 x 40 in flat 8 x 8 blocks; 1x1 sampling keeps every ink
  // channel at full resolution.
  const std::string make =
      "convert -size 6x5 plasma:fractal -seed 7 -scale 800% -colorspace CMYK "
      "-sampling-factor 1x1 -quality 100 -profile '" +
      cmykProfile.string() + "' '" + jpeg.string() + "'";
  ASSERT_EQ(test::RunCommand(make), 0) << make;
  const fs::path inks = m_dir / "inks.tif";
  // ImageMagick's decoding of the same JPEG, stored uncompressed, is the input given to tificc for
  // the reference.
  ASSERT_EQ(
      test::RunCommand("convert '" + jpeg.string() + "' -compress none '" + inks.string() + "'"),
      0);
  const fs::path reference = m_dir / "reference.tif";
  ASSERT_EQ(test::RunCommand("tificc '" + inks.string() + "' '" + reference.string() + "' 2>&1"),
            0);
  const Image expected = ConvertToImage(reference.string(), "", m_dir / "reference.ppm");
  const Image managed = Copy(jpeg, Identity(true));
  EXPECT_EQ(managed, expected) << FirstDifference(managed, expected);
  EXPECT_TRUE(m_services.warnings.empty());
}

// Each broken profile must leave the colours as stored and give exactly one warning that names the
// file and the reason.
TEST_F(OptInCopies, UnusableProfilesLeaveTheColoursAndWarnOnce) {
  const Image picture = TestPicture(20, 16);
  const Bytes profile = MakeRgbProfile(false);
  Bytes cut = profile;
  cut.resize(cut.size() - 40);  // the header still claims the whole size
  Bytes cmyk;
  if (fs::exists("/usr/share/color/icc/ghostscript/default_cmyk.icc"))
    cmyk = test::ReadFileBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  const Bytes jpeg = EncodeJpeg(*ToBitmap(picture), {});
  Bytes png;
  {
    const fs::path plain = m_dir / "plain.png";
    ToBitmap(picture)->SaveToFile((m_dir / "plain.bmp").string());
    test::RunCommand("convert '" + (m_dir / "plain.bmp").string() +
                     "' -strip 'PNG24:" + plain.string() + "'");
    png = test::ReadFileBytes(plain);
  }
  const struct {
    const char* name;
    Bytes file;
    const char* why;
  } cases[] = {
      {"cut.tif", MakeTiff(picture.width, picture.height, picture.rgb, 3, cut), "cut short"},
      {"missing-part.jpg", InsertJpegProfile(jpeg, profile, 3, {1, 3}), "damaged"},
      {"bad-zlib.png", InsertPngChunk(png, "iCCP", {'I', 'C', 'C', 0, 0, 0x78, 0x9C, 1, 2, 3}),
       "damaged"},
      {"cmyk-profile.tif", MakeTiff(picture.width, picture.height, picture.rgb, 3, cmyk),
       "does not fit"},
  };
  for (const auto& c : cases) {
    // Skipped when the CMYK profile file is absent, since that case would then carry no profile.
    if (c.file.empty() || (std::string(c.name) == "cmyk-profile.tif" && cmyk.empty())) continue;
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / c.name;
    test::WriteFileBytes(path, c.file);
    const Image asStored = Copy(path, Identity(false));
    EXPECT_TRUE(m_services.warnings.empty()) << "switched off, nothing is said";
    // Switched on, the unusable profile must still leave the pixels unchanged.
    EXPECT_EQ(Copy(path, Identity(true)), asStored);
    ASSERT_EQ(m_services.warnings.size(), 1u);
    EXPECT_NE(m_services.warnings[0].find(path.string()), std::string::npos)
        << m_services.warnings[0];
    EXPECT_NE(m_services.warnings[0].find(c.why), std::string::npos) << m_services.warnings[0];
  }
}

}  // namespace
}  // namespace pinchpic
