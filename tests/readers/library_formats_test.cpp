// WebP, HEIF/AVIF and JPEG XL, read through libwebp, libheif and libjxl.
// The files are made here by the formats' own encoders (cwebp, img2webp,
// webpmux, heif-enc, cjxl) from pictures ImageMagick draws, and compared with
// the formats' own decoders (dwebp, heif-convert, djxl) after the reader's
// one conversion: alpha blended over white as the PNG drawing code does it.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/checked_math.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "readers/formats/heif.h"
#include "readers/formats/jxl.h"
#include "readers/picture_load.h"
#include "formats/format_table.h"
#include "readers/formats/webp.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::LoadOutcome;
using test::LoadPicture;
using test::LoadPictureFile;
using test::RgbImage;
using test::SameRgb;

std::string Q(const fs::path& path) {
  return test::Quoted(path.string());
}

// Runs a command line quietly; true when it exits with 0.
bool Shell(const std::string& command) {
  return test::RunCommand(command + " >/dev/null 2>&1") == 0;
}

// A picture file as 8-bit RGBA samples, read by ImageMagick (deeper samples
// rounded to 8 bits).
struct Rgba {
  int width = 0, height = 0;
  Bytes samples;
};

Rgba ReadRgba(const fs::path& file) {
  Rgba picture;
  std::string size;
  if (test::RunCommand("identify -format '%w %h' " + Q(file) + " 2>/dev/null", &size) != 0 ||
      std::sscanf(size.c_str(), "%d %d", &picture.width, &picture.height) != 2)
    return {};
  const fs::path raw = file.string() + ".rgba";
  if (!Shell("convert " + Q(file) + " -depth 8 rgba:" + Q(raw))) return {};
  picture.samples = test::ReadFileBytes(raw);
  if (picture.samples.size() != std::size_t(picture.width) * picture.height * 4) return {};
  return picture;
}

// The rule the readers follow: alpha x colour + (255 - alpha) x 255, with
// the PNG drawing code's rounding.
RgbImage OverWhite(const Rgba& picture) {
  RgbImage image{picture.width, picture.height, {}};
  Bytes& rgb = image.rgb;
  for (std::size_t i = 0; i + 3 < picture.samples.size(); i += 4) {
    const unsigned a = picture.samples[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb.push_back(
          static_cast<std::uint8_t>((picture.samples[i + c] * a + (255 - a) * 255 + 255) >> 8));
  }
  return image;
}

// Source pictures in a temporary folder, drawn by ImageMagick: a plasma
// "photo" of odd size (rows padded, chroma planes rounded up), the same with
// an alpha ramp from opaque (top) to clear (bottom), a grey version, and the
// photo with 16-bit samples.
class Sources {
 public:
  Sources() {
    const std::string plasma = "convert -size 61x37 -seed 4 plasma: ";
    m_ok = Shell(plasma + "-depth 8 PNG24:" + Q(dir / "photo.png")) &&
           Shell(plasma +
                 "\\( -size 61x37 gradient:white-black \\) -alpha off -compose CopyOpacity "
                 "-composite -depth 8 PNG32:" +
                 Q(dir / "alpha.png")) &&
           Shell(plasma + "-colorspace Gray -depth 8 PNG8:" + Q(dir / "grey.png")) &&
           Shell(plasma + "-depth 16 PNG48:" + Q(dir / "deep.png"));
  }
  bool ok() const { return m_ok; }
  test::TempDir dir;

 private:
  bool m_ok = false;
};

#define REQUIRE_TOOLS(...) \
  for (const char* tool : {__VA_ARGS__}) PINCHPIC_REQUIRE_TOOL(tool)

// --- Reference decodes -----------------------------------------------------

struct ReferenceCase {
  const char* name;
  const char* source;     // picture of Sources
  const char* extension;  // of the encoded file
  const char* encode;     // command; {in} and {out} replaced
  const char* decode;     // reference decoder; {in} and {out} (a PNG or PAM) replaced
  int tolerance;          // largest difference of one sample allowed
  const char* why;        // reason for a tolerance above 0
};

const ReferenceCase kReferenceCases[] = {
    {"webp lossy", "photo", "webp", "cwebp -quiet -q 70 {in} -o {out}", "dwebp {in} -pam -o {out}",
     0, ""},
    {"webp lossy, alpha", "alpha", "webp", "cwebp -quiet -q 70 -alpha_q 60 {in} -o {out}",
     "dwebp {in} -pam -o {out}", 0, ""},
    {"webp lossless, alpha", "alpha", "webp", "cwebp -quiet -lossless {in} -o {out}",
     "dwebp {in} -pam -o {out}", 0, ""},
    {"heic", "photo", "heic", "heif-enc -q 50 {in} -o {out}", "heif-convert {in} {out}", 0, ""},
    {"heic, alpha", "alpha", "heic", "heif-enc -q 50 {in} -o {out}", "heif-convert {in} {out}", 0,
     ""},
    {"heic, grey", "grey", "heic", "heif-enc -q 50 {in} -o {out}", "heif-convert {in} {out}", 0,
     ""},
    // heif-convert writes 16-bit samples; libheif's reduction to 8 bits and
    // ImageMagick's rounding of the 16-bit file may differ by one.
    {"heic, 10 bits", "deep", "heic", "heif-enc -b 10 -q 50 {in} -o {out}",
     "heif-convert {in} {out}", 1, "10-bit samples reduced by two different roundings"},
    {"avif", "photo", "avif", "heif-enc -A -q 50 {in} -o {out}", "heif-convert {in} {out}", 0, ""},
    {"avif, alpha", "alpha", "avif", "heif-enc -A -q 50 {in} -o {out}", "heif-convert {in} {out}",
     0, ""},
    {"jxl lossy", "photo", "jxl", "cjxl -d 1 {in} {out}",
     "djxl {in} {out} --bits_per_sample=8 --quiet", 1,
     "djxl rounds its floating-point output itself"},
    {"jxl lossless, alpha", "alpha", "jxl", "cjxl -d 0 {in} {out}", "djxl {in} {out} --quiet", 0,
     ""},
    {"jxl lossless, grey", "grey", "jxl", "cjxl -d 0 {in} {out}", "djxl {in} {out} --quiet", 0, ""},
};

std::string Fill(std::string command, const fs::path& in, const fs::path& out) {
  for (const auto& [key, value] : {std::pair{"{in}", Q(in)}, std::pair{"{out}", Q(out)}})
    for (auto at = command.find(key); at != std::string::npos; at = command.find(key))
      command.replace(at, std::string(key).size(), value);
  return command;
}

TEST(LibraryFormats, DecodesAsTheFormatsOwnDecoders) {
  REQUIRE_TOOLS("convert", "identify", "cwebp", "dwebp", "heif-enc", "heif-convert", "cjxl",
                "djxl");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  for (const ReferenceCase& c : kReferenceCases) {
    SCOPED_TRACE(c.name);
    const fs::path in = sources.dir / (std::string(c.source) + ".png");
    const fs::path file = sources.dir / (std::string(c.name) + "." + c.extension);
    const fs::path reference =
        sources.dir /
        (std::string(c.name) + (std::string(c.decode).rfind("dwebp") == 0 ? ".pam" : ".png"));
    ASSERT_TRUE(Shell(Fill(c.encode, in, file))) << Fill(c.encode, in, file);
    ASSERT_TRUE(Shell(Fill(c.decode, file, reference))) << Fill(c.decode, file, reference);
    const Rgba expected = ReadRgba(reference);
    ASSERT_EQ(expected.width, 61);

    const LoadOutcome loaded = LoadPictureFile(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.incomplete, "");
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.pixelFormatBits, 24);
    EXPECT_TRUE(SameRgb(loaded.image, OverWhite(expected), {.difference = c.tolerance})) << c.why;
  }
}

// A HEIF file whose colour is stored premultiplied by its alpha, which
// libheif (and heif-convert) hand over as stored: over white, a stored colour
// c with alpha a shows as c + 255 - a (at most 255), the blend of the
// colour c x 255 / a.
TEST(LibraryFormats, PremultipliedHeifAlphaIsUndoneBeforeBlending) {
  REQUIRE_TOOLS("convert", "identify", "heif-enc", "heif-convert");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  const fs::path premultiplied = sources.dir / "premultiplied.png";
  const fs::path file = sources.dir / "premultiplied.heic", reference = sources.dir / "ref.png";
  ASSERT_TRUE(Shell("convert " + Q(sources.dir / "alpha.png") +
                    " -channel RGB -fx u*u.a +channel -depth 8 PNG32:" + Q(premultiplied)));
  ASSERT_TRUE(Shell("heif-enc --premultiplied-alpha -q 90 " + Q(premultiplied) + " -o " + Q(file)));
  ASSERT_TRUE(Shell("heif-convert " + Q(file) + " " + Q(reference)));
  const Rgba stored = ReadRgba(reference);
  RgbImage expected{stored.width, stored.height, {}};
  for (std::size_t i = 0; i + 3 < stored.samples.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      expected.rgb.push_back(static_cast<std::uint8_t>(
          std::min(255, stored.samples[i + c] + 255 - stored.samples[i + 3])));

  const LoadOutcome loaded = LoadPictureFile(file);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  // Rounding of the division and of the blend; the stored colour blended
  // straight would be off by up to c x (1 - a / 255), tens of levels here.
  EXPECT_TRUE(SameRgb(loaded.image, expected, {.difference = 1}));
}

// --- Exact blending ----------------------------------------------------------

// Five pixels (red, green, blue, alpha) and what they become over white.
const std::uint8_t kBlendPixels[] = {200, 100, 50,  128, 10, 20, 30, 0,   0,  0,
                                     0,   254, 255, 0,   0,  1,  90, 180, 45, 200};
const std::uint8_t kBlended[] = {227, 177, 152, 255, 255, 255, 1, 1,
                                 1,   255, 254, 254, 126, 196, 90};

TEST(LibraryFormats, LosslessAlphaIsBlendedOverWhiteExactly) {
  REQUIRE_TOOLS("cwebp", "cjxl");
  test::TempDir dir;
  const fs::path pam = dir / "pixels.pam";
  std::string header = "P7\nWIDTH 5\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), std::begin(kBlendPixels), std::end(kBlendPixels));
  test::WriteFileBytes(pam, bytes);
  // -exact keeps the colour under clear pixels, which the blend then hides.
  ASSERT_TRUE(Shell("cwebp -quiet -lossless -exact " + Q(pam) + " -o " + Q(dir / "pixels.webp")));
  ASSERT_TRUE(Shell("cjxl -d 0 " + Q(pam) + " " + Q(dir / "pixels.jxl")));
  for (const char* name : {"pixels.webp", "pixels.jxl"}) {
    const LoadOutcome loaded = LoadPictureFile(dir / name);
    ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.error;
    EXPECT_TRUE(SameRgb(loaded.image, {5, 1, Bytes(std::begin(kBlended), std::end(kBlended))}))
        << name;
  }
}

// --- First frames ------------------------------------------------------------

// A WebP animation whose first frame covers only part of the canvas: the
// rest of the canvas is clear at the first frame, so it shows white.
TEST(LibraryFormats, WebPAnimationGivesItsFirstFrameOnTheCanvas) {
  REQUIRE_TOOLS("convert", "cwebp", "webpmux");
  test::TempDir dir;
  ASSERT_TRUE(Shell("convert -size 6x4 xc:'#2050A0' PNG24:" + Q(dir / "first.png")));
  ASSERT_TRUE(Shell("convert -size 14x10 xc:'#C03010' PNG24:" + Q(dir / "second.png")));
  ASSERT_TRUE(Shell("cwebp -quiet -lossless " + Q(dir / "first.png") + " -o " + Q(dir / "1.webp")));
  ASSERT_TRUE(
      Shell("cwebp -quiet -lossless " + Q(dir / "second.png") + " -o " + Q(dir / "2.webp")));
  // The first frame at (4, 2); webpmux makes the canvas as large as the frames need.
  ASSERT_TRUE(Shell("webpmux -frame " + Q(dir / "1.webp") + " +100+4+2 -frame " +
                    Q(dir / "2.webp") + " +100 -o " + Q(dir / "anim.webp")));

  const LoadOutcome loaded = LoadPictureFile(dir / "anim.webp");
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.image.width, 14);
  ASSERT_EQ(loaded.image.height, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) {
      const bool inFrame = x >= 4 && x < 10 && y >= 2 && y < 6;
      const Bytes want = inFrame ? Bytes{0x20, 0x50, 0xA0} : Bytes{255, 255, 255};
      const auto at = loaded.image.rgb.begin() + (y * 14 + x) * 3;
      EXPECT_EQ(Bytes(at, at + 3), want) << x << "," << y;
    }
}

// Animations in the other formats, and a HEIF file holding two pictures:
// the first frame, or the primary picture, which heif-enc makes the first.
TEST(LibraryFormats, AnimationsAndImageCollectionsGiveTheirFirstPicture) {
  REQUIRE_TOOLS("convert", "img2webp", "cjxl", "heif-enc");
  test::TempDir dir;
  const auto first = dir / "first.png", second = dir / "second.png";
  ASSERT_TRUE(Shell("convert -size 16x8 xc:'#10E040' PNG24:" + Q(first)));
  ASSERT_TRUE(Shell("convert -size 16x8 xc:'#E01040' PNG24:" + Q(second)));
  ASSERT_TRUE(
      Shell("img2webp -lossless " + Q(first) + " " + Q(second) + " -o " + Q(dir / "anim.webp")));
  // The same two frames as a GIF animation (ImageMagick is slow to write one).
  ASSERT_TRUE(Shell("cjxl -d 0 " + Q(test::DataDir() / "jxl/green_then_red.gif") + " " +
                    Q(dir / "anim.jxl")));
  ASSERT_TRUE(Shell("heif-enc -q 90 " + Q(first) + " " + Q(second) + " -o " + Q(dir / "two.heic")));
  for (const char* name : {"anim.webp", "anim.jxl", "two.heic"}) {
    const LoadOutcome loaded = LoadPictureFile(dir / name);
    ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.error;
    // Green all over, not red: lossy HEIF may stray a little from the exact colour.
    RgbImage green{16, 8, {}};
    for (int i = 0; i < 16 * 8; ++i) green.rgb.insert(green.rgb.end(), {0x10, 0xE0, 0x40});
    EXPECT_TRUE(SameRgb(loaded.image, green, {.difference = 4})) << name;
  }
}

// --- Orientation -------------------------------------------------------------

// A HEIF file stored 32 x 16 (left half red, right half blue) that asks to
// be turned a quarter clockwise: the reader shows it as libheif turns it,
// 16 x 32 with red on top.
TEST(LibraryFormats, HeifPicturesAreTurnedAsTheFileAsks) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
            heif_error_Ok);
  heif_image* image = nullptr;
  ASSERT_EQ(
      heif_image_create(32, 16, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
      heif_error_Ok);
  ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 32, 16, 8).code, heif_error_Ok);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = plane + y * stride + x * 3;
      p[0] = x < 16 ? 220 : 20;
      p[1] = 20;
      p[2] = x < 16 ? 20 : 220;
    }
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = heif_orientation_rotate_90_cw;
  const heif_error encoded = heif_context_encode_image(context, image, encoder, options, nullptr);
  heif_encoding_options_free(options);
  heif_encoder_release(encoder);
  heif_image_release(image);
  test::TempDir dir;
  const fs::path file = dir / "turned.heic";
  const bool written = encoded.code == heif_error_Ok &&
                       heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok;
  heif_context_free(context);
  ASSERT_TRUE(written);

  const LoadOutcome loaded = LoadPictureFile(file);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.image.width, 16);
  ASSERT_EQ(loaded.image.height, 32);
  auto pixel = [&](int x, int y) {
    const auto at = loaded.image.rgb.begin() + (y * 16 + x) * 3;
    return RgbImage{1, 1, Bytes(at, at + 3)};
  };
  EXPECT_TRUE(SameRgb(pixel(8, 4), {1, 1, {220, 20, 20}}, {.difference = 8}));
  EXPECT_TRUE(SameRgb(pixel(8, 27), {1, 1, {20, 20, 220}}, {.difference = 8}));
}

// A JPEG XL file made from a JPEG whose Exif asks for a quarter turn
// clockwise carries the turn in its header; libjxl applies it, as djxl does.
TEST(LibraryFormats, JpegXlPicturesAreTurnedAsTheHeaderAsks) {
  REQUIRE_TOOLS("convert", "exiftool", "cjxl", "djxl");
  test::TempDir dir;
  const fs::path jpeg = dir / "stored.jpg", file = dir / "turned.jxl", reference = dir / "ref.png";
  ASSERT_TRUE(
      Shell("convert -size 40x20 xc:red \\( -size 20x20 xc:blue \\) -geometry +20+0 "
            "-composite " +
            Q(jpeg)));
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -n -Orientation=6 " + Q(jpeg)));
  ASSERT_TRUE(Shell("cjxl " + Q(jpeg) + " " + Q(file)));
  ASSERT_TRUE(Shell("djxl " + Q(file) + " " + Q(reference) + " --quiet"));
  const LoadOutcome loaded = LoadPictureFile(file);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.image.width, 20);
  ASSERT_EQ(loaded.image.height, 40);
  EXPECT_TRUE(SameRgb(loaded.image, OverWhite(ReadRgba(reference))));
  EXPECT_GT(loaded.image.rgb[(5 * 20 + 10) * 3], 200);  // red on top
}

// --- Bad input ---------------------------------------------------------------

// Bytes written in order: a little-endian bit writer for JPEG XL headers.
struct Bits {
  Bytes bytes;
  unsigned used = 0;
  void Put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, ++used) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (used % 8));
    }
  }
};

// A JPEG XL codestream header declaring width x height (each at most 2^30)
// and default metadata, with no picture after it.
Bytes JxlHeader(std::uint32_t width, std::uint32_t height) {
  Bits bits;
  bits.Put(0xFF, 8);
  bits.Put(0x0A, 8);
  bits.Put(0, 1);  // not a small size
  bits.Put(3, 2);  // height - 1 in 30 bits
  bits.Put(height - 1, 30);
  bits.Put(0, 3);  // no aspect ratio: the width follows
  bits.Put(3, 2);
  bits.Put(width - 1, 30);
  bits.Put(1, 1);  // all metadata default
  bits.Put(0, 16);
  return bits.bytes;
}

// A WebP file header of an animation with the given canvas size (VP8X
// stores each side less one in 24 bits), and nothing after it.
Bytes WebPAnimationHeader(std::uint32_t width, std::uint32_t height) {
  Bytes b = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W',  'E', 'B', 'P',
             'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0,   0,   0};  // animation flag
  for (const std::uint32_t side : {width - 1, height - 1})
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(side >> (8 * i)));
  const std::uint32_t riffSize = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return b;
}

template <std::size_t N>
Bytes Text(const char (&text)[N]) {
  return Bytes(text, text + N - 1);  // zero bytes included, the closing one left out
}

TEST(LibraryFormats, BadInputGivesItsMessage) {
  struct Case {
    const char* what;
    const char* extension;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", "webp", {}, "Cannot load image. Invalid or unexpected WebP image format."},
      {"not WebP", "webp", Text("GIF89a and more bytes than a header"),
       "Cannot load image. Invalid or unexpected WebP image format."},
      {"RIFF header only", "webp", Text("RIFF\x20\0\0\0WEBPVP8 "),
       "Cannot load image. The WebP file ends before its first pixels."},
      {"canvas beyond the limit", "webp", WebPAnimationHeader(30000, 30000),
       "Image of 30000 x 30000 pixels exceeds the size limit"},
      {"empty file",
       "heic",
       {},
       "Cannot load image. Invalid or unexpected HEIF or AVIF image format."},
      {"not ISO media", "heic", Text("\xFF\xD8\xFF\xE0 a JPEG, say"),
       "Cannot load image. Invalid or unexpected HEIF or AVIF image format."},
      {"empty file", "jxl", {}, "Cannot load image. Invalid or unexpected JPEG XL image format."},
      {"not JPEG XL", "jxl", Text("\x89PNG\r\n\x1a\n and so on"),
       "Cannot load image. Invalid or unexpected JPEG XL image format."},
      {"signature only", "jxl", Bytes{0xFF, 0x0A},
       "Cannot load image. The JPEG XL file ends before its first pixels."},
      {"size beyond the limit", "jxl", JxlHeader(1000000, 1000000),
       "Image of 1000000 x 1000000 pixels exceeds the size limit"},
      {"header without picture", "jxl", JxlHeader(64, 64),
       "Cannot load image. The JPEG XL file ends before its first pixels."},
  };
  for (const Case& c : cases) {
    const LoadOutcome loaded = LoadPicture(c.bytes, c.extension);
    EXPECT_FALSE(loaded.ok()) << c.extension << ", " << c.what;
    EXPECT_EQ(loaded.error, c.message) << c.extension << ", " << c.what;
  }
}

// The class-level signature tests, on the first bytes of each kind of file.
TEST(LibraryFormats, SignaturesAreRecognised) {
  const Bytes webp = Text("RIFF\x24\0\0\0WEBPVP8L\x18\0\0\0\x2f");
  const Bytes heic = Text(
      "\0\0\0\x18"
      "ftypheic\0\0\0\0mif1heic");
  const Bytes avif = Text(
      "\0\0\0\x1c"
      "ftypavif\0\0\0\0avifmif1miaf");
  const Bytes jxl = Text("\xFF\x0A\xFA\x7F\x01\x90\x08\x06\x01\x00\x48\x00\x4B");
  const Bytes jxlBox = Text(
      "\0\0\0\x0CJXL \x0D\x0A\x87\x0A\0\0\0\x14"
      "ftypjxl ");
  const Bytes png = Text("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR");
  auto recognises = [](bool (*test)(TStream&), const Bytes& bytes) {
    TMemoryStream stream(bytes);
    const bool answer = test(stream);
    EXPECT_EQ(stream.Position(), 0);  // the stream is left where it was
    return answer;
  };
  EXPECT_TRUE(recognises(TWebPGraphic::RecognizesStream, webp));
  EXPECT_TRUE(recognises(THEIFGraphic::RecognizesStream, heic));
  EXPECT_TRUE(recognises(THEIFGraphic::RecognizesStream, avif));
  EXPECT_TRUE(recognises(TJXLGraphic::RecognizesStream, jxl));
  EXPECT_TRUE(recognises(TJXLGraphic::RecognizesStream, jxlBox));
  for (const Bytes* other : {&heic, &jxl, &png})
    EXPECT_FALSE(recognises(TWebPGraphic::RecognizesStream, *other));
  for (const Bytes* other : {&webp, &jxl, &png})
    EXPECT_FALSE(recognises(THEIFGraphic::RecognizesStream, *other));
  for (const Bytes* other : {&webp, &heic, &png})
    EXPECT_FALSE(recognises(TJXLGraphic::RecognizesStream, *other));
  // Twelve bytes are not enough to tell.
  EXPECT_FALSE(recognises(TWebPGraphic::RecognizesStream, Bytes(webp.begin(), webp.begin() + 12)));
}

// The size each library reports is checked against the image limit before
// the library decodes: with the limit one pixel below the picture, WebP and
// JPEG XL refuse the file with the size the library reported. libheif gets a
// limit on each side, the side of the largest square within the image limit
// (it would otherwise allocate for tiles and planes larger than the picture
// before anything could check them), so it refuses first, with its own words.
TEST(LibraryFormats, SizeIsCheckedBeforeDecoding) {
  REQUIRE_TOOLS("convert", "cwebp", "heif-enc", "cjxl");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  const fs::path photo = sources.dir / "photo.png";
  ASSERT_TRUE(Shell("cwebp -quiet " + Q(photo) + " -o " + Q(sources.dir / "p.webp")));
  ASSERT_TRUE(Shell("heif-enc " + Q(photo) + " -o " + Q(sources.dir / "p.heic")));
  ASSERT_TRUE(Shell("heif-enc -A " + Q(photo) + " -o " + Q(sources.dir / "p.avif")));
  ASSERT_TRUE(Shell("cjxl " + Q(photo) + " " + Q(sources.dir / "p.jxl")));
  struct Restore {
    ~Restore() { SetImagePixelLimit(kMaxImagePixels); }
  } restore;
  struct Case {
    const char* name;
    std::uint64_t refusedAt, loadedAt;  // image limits
    const char* message;
  };
  const Case cases[] = {
      {"p.webp", 61 * 37 - 1, 61 * 37, "Image of 61 x 37 pixels exceeds the size limit"},
      {"p.jxl", 61 * 37 - 1, 61 * 37, "Image of 61 x 37 pixels exceeds the size limit"},
      // heif-enc codes the picture 64 x 64 and crops it through a grid.
      {"p.heic", 64 * 64 - 1, 64 * 64,
       "Cannot load image. The HEIF data cannot be decoded: Memory allocation error: Security "
       "limit exceeded: Image size 64x64 exceeds the maximum image size 63x63."},
      {"p.avif", 61 * 61 - 1, 61 * 61,
       "Cannot load image. The AVIF data cannot be decoded: Memory allocation error: Security "
       "limit exceeded: Image size 61x37 exceeds the maximum image size 60x60."},
  };
  for (const Case& c : cases) {
    SetImagePixelLimit(c.refusedAt);
    EXPECT_EQ(LoadPictureFile(sources.dir / c.name).error, c.message) << c.name;
    SetImagePixelLimit(c.loadedAt);
    const LoadOutcome loaded = LoadPictureFile(sources.dir / c.name);
    EXPECT_TRUE(loaded.ok()) << c.name << ": " << loaded.error;
  }
}

// Damage inside the compressed data: libheif's and libwebp's causes reach
// the message; libjxl gives none of its own.
TEST(LibraryFormats, DamagedDataNamesTheCause) {
  REQUIRE_TOOLS("convert", "cwebp", "heif-enc", "cjxl");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  const fs::path photo = sources.dir / "photo.png";
  ASSERT_TRUE(Shell("cwebp -quiet -lossless " + Q(photo) + " -o " + Q(sources.dir / "p.webp")));
  ASSERT_TRUE(Shell("heif-enc " + Q(photo) + " -o " + Q(sources.dir / "p.heic")));
  ASSERT_TRUE(Shell("cjxl -d 0 " + Q(photo) + " " + Q(sources.dir / "p.jxl")));

  // Lossless WebP: the bytes after the 5-byte VP8L header overwritten.
  Bytes webp = test::ReadFileBytes(sources.dir / "p.webp");
  std::fill(webp.begin() + 26, webp.begin() + 60, 0xFF);
  EXPECT_EQ(LoadPicture(webp, "webp").error,
            "Cannot load image. The WebP data cannot be decoded: its bitstream is invalid.");

  // HEIF: the picture's coded data cut short, and its decoder configuration
  // box renamed, which libheif names.
  const Bytes heic = test::ReadFileBytes(sources.dir / "p.heic");
  EXPECT_EQ(LoadPicture(Bytes(heic.begin(), heic.end() - 100), "heic").error,
            "Cannot load image. The HEIF data cannot be decoded: the file ends early.");
  Bytes renamed = heic;
  const Bytes hvcC = Text("hvcC");
  const auto at = std::search(renamed.begin(), renamed.end(), hvcC.begin(), hvcC.end());
  ASSERT_NE(at, renamed.end());
  std::copy_n("xxxx", 4, at);
  EXPECT_EQ(LoadPicture(renamed, "heic").error,
            "Cannot load image. The HEIF data cannot be decoded: Invalid input: No 'hvcC' box: No "
            "hvcC property in hvc1 type image.");

  // JPEG XL: the codestream after its headers overwritten.
  Bytes jxl = test::ReadFileBytes(sources.dir / "p.jxl");
  std::fill(jxl.begin() + 20, jxl.end(), 0xA5);
  EXPECT_EQ(LoadPicture(jxl, "jxl").error,
            "Cannot load image. The JPEG XL data cannot be decoded: its codestream is invalid.");
}

// --- Files that end early ------------------------------------------------------

// A WebP file cut in the middle gives the rows decoded before the cut as the
// whole file has them, and white below.
TEST(LibraryFormats, WebPCutShortKeepsTheRowsBeforeTheCut) {
  REQUIRE_TOOLS("convert", "cwebp");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  const fs::path file = sources.dir / "photo.webp";
  ASSERT_TRUE(Shell("cwebp -quiet -lossless " + Q(sources.dir / "photo.png") + " -o " + Q(file)));
  const Bytes bytes = test::ReadFileBytes(file);
  const LoadOutcome whole = LoadPicture(bytes, "webp");
  const LoadOutcome cut =
      LoadPicture(Bytes(bytes.begin(), bytes.begin() + bytes.size() * 6 / 10), "webp");
  ASSERT_TRUE(whole.ok() && cut.ok()) << cut.error;
  EXPECT_EQ(cut.incomplete, "the file ends early");
  ASSERT_EQ(cut.image.rgb.size(), whole.image.rgb.size());
  const std::size_t rowBytes = 61 * 3;
  int decodedRows = 0;
  bool whiteBelow = false;
  for (std::size_t y = 0; y < 37; ++y) {
    const Bytes row(cut.image.rgb.begin() + y * rowBytes,
                    cut.image.rgb.begin() + (y + 1) * rowBytes);
    const Bytes full(whole.image.rgb.begin() + y * rowBytes,
                     whole.image.rgb.begin() + (y + 1) * rowBytes);
    if (!whiteBelow && row == full) {
      ++decodedRows;
    } else {
      whiteBelow = true;
      EXPECT_EQ(row, Bytes(rowBytes, 255)) << "row " << y;
    }
  }
  EXPECT_GT(decodedRows, 0);
  EXPECT_LT(decodedRows, 37);
}

// Every prefix of small files of each kind ends in a picture, a picture
// marked incomplete or the program's own error. WebP and JPEG XL decode
// progressively, so some prefixes must give incomplete pictures; libheif
// decodes all or nothing.
TEST(LibraryFormats, TruncatedFilesEndCleanly) {
  REQUIRE_TOOLS("convert", "cwebp", "img2webp", "heif-enc", "cjxl");
  test::TempDir dir;
  const auto small = dir / "small.png", alpha = dir / "alpha.png", other = dir / "other.png";
  ASSERT_TRUE(Shell("convert -size 40x24 -seed 2 plasma: -depth 8 PNG24:" + Q(small)));
  ASSERT_TRUE(Shell("convert -size 40x24 -seed 3 plasma: -depth 8 PNG24:" + Q(other)));
  const auto big = dir / "big.png";
  ASSERT_TRUE(Shell("convert -size 300x200 -seed 3 plasma: -depth 8 PNG24:" + Q(big)));
  ASSERT_TRUE(Shell("convert " + Q(small) +
                    " \\( -size 40x24 gradient:white-black \\) -alpha off -compose CopyOpacity "
                    "-composite -depth 8 PNG32:" +
                    Q(alpha)));
  struct Case {
    const char* name;
    std::string command;
    bool someIncomplete;
  };
  const Case cases[] = {
      {"lossy.webp", "cwebp -quiet -q 60 " + Q(alpha) + " -o ", true},
      {"lossless.webp", "cwebp -quiet -lossless " + Q(small) + " -o ", true},
      // libwebp's demuxer hands out no first frame before it is whole.
      {"anim.webp", "img2webp -lossy " + Q(small) + " " + Q(other) + " -o ", false},
      {"photo.heic", "heif-enc -q 50 " + Q(alpha) + " -o ", false},
      {"photo.avif", "heif-enc -A -q 50 " + Q(small) + " -o ", false},
      {"lossy.jxl", "cjxl -d 2 " + Q(small) + " ", false},
      {"lossless.jxl", "cjxl -d 0 " + Q(alpha) + " ", false},
      // Passes that libjxl can show before the data ends need a larger picture.
      {"progressive.jxl", "cjxl -d 2 -p " + Q(big) + " ", true},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    ASSERT_TRUE(Shell(c.command + Q(file))) << c.command;
    const Bytes bytes = test::ReadFileBytes(file);
    // Every length up to 1 KiB, about 300 lengths beyond.
    const test::CutLengths lengths{1024, 300};
    const auto counts = test::RegistrySweep(bytes, file.extension().string().substr(1), lengths);
    EXPECT_EQ(counts.pictures + counts.incomplete + counts.empty + counts.refused,
              static_cast<int>(lengths.For(bytes.size()).size()))
        << c.name;
    if (c.someIncomplete) {
      EXPECT_GT(counts.incomplete, 0) << c.name;
    }
    const LoadOutcome whole = LoadPicture(bytes, file.extension().string().substr(1));
    EXPECT_TRUE(whole.ok() && whole.incomplete.empty()) << c.name << ": " << whole.error;
    std::printf("%-14s %5zu bytes: %d pictures, %d incomplete, %d empty, %d errors\n", c.name,
                bytes.size(), counts.pictures, counts.incomplete, counts.empty, counts.refused);
  }
}

// --- Colour profiles -----------------------------------------------------------

// A small RGB display profile (matrix and curves, version 2): gamma 2.2 with
// wide-gamut primaries, so that no encoder takes it for sRGB.
Bytes WideGamutProfile() {
  Bytes out(128, 0);
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  auto tag4 = [](Bytes& b, std::size_t at, const char* text) { std::copy_n(text, 4, &b[at]); };
  put32(out, 8, 0x02100000);
  tag4(out, 12, "mntr");
  tag4(out, 16, "RGB ");
  tag4(out, 20, "XYZ ");
  tag4(out, 36, "acsp");
  put32(out, 68, 0xF6D6);  // the D50 illuminant
  put32(out, 72, 0x10000);
  put32(out, 76, 0xD32D);
  auto fixed = [](double v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536 + 0.5));
  };
  auto xyz = [&](double x, double y, double z) {
    Bytes b(20, 0);
    tag4(b, 0, "XYZ ");
    put32(b, 8, fixed(x));
    put32(b, 12, fixed(y));
    put32(b, 16, fixed(z));
    return b;
  };
  Bytes curve(14, 0);
  tag4(curve, 0, "curv");
  put32(curve, 8, 1);
  curve[12] = 0x02;  // 2.2 as u8Fixed8
  curve[13] = 0x33;
  Bytes text = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'w', 'i', 'd', 'e', 0, 0, 0, 0};
  Bytes desc(12 + 5 + 8 + 67, 0);
  tag4(desc, 0, "desc");
  put32(desc, 8, 5);
  std::copy_n("wide", 5, &desc[12]);
  const std::vector<std::pair<const char*, Bytes>> tags = {{"desc", desc},
                                                           {"cprt", text},
                                                           {"wtpt", xyz(0.9642, 1.0, 0.8249)},
                                                           {"rXYZ", xyz(0.7977, 0.2880, 0.0)},
                                                           {"gXYZ", xyz(0.1352, 0.7119, 0.0)},
                                                           {"bXYZ", xyz(0.0313, 0.0001, 0.8249)},
                                                           {"rTRC", curve},
                                                           {"gTRC", curve},
                                                           {"bTRC", curve}};
  Bytes table(4 + 12 * tags.size(), 0);
  put32(table, 0, static_cast<std::uint32_t>(tags.size()));
  Bytes data;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t offset = 128 + table.size() + data.size();
    tag4(table, 4 + 12 * i, tags[i].first);
    put32(table, 8 + 12 * i, static_cast<std::uint32_t>(offset));
    put32(table, 12 + 12 * i, static_cast<std::uint32_t>(tags[i].second.size()));
    data.insert(data.end(), tags[i].second.begin(), tags[i].second.end());
    while (data.size() % 4 != 0) data.push_back(0);
  }
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

// The profile a file carries reaches the picture's notes: byte for byte from
// WebP and HEIF/AVIF; from JPEG XL, which may keep the colours as code points
// instead, as the profile libjxl gives for its pixels (also for colours
// described by code points other than sRGB's). sRGB files carry none.
TEST(LibraryFormats, ColourProfilesReachThePicturesNotes) {
  REQUIRE_TOOLS("convert", "cwebp", "heif-enc", "cjxl");
  Sources sources;
  ASSERT_TRUE(sources.ok());
  const Bytes profile = WideGamutProfile();
  test::WriteFileBytes(sources.dir / "wide.icc", profile);
  const fs::path tagged = sources.dir / "tagged.png";
  ASSERT_TRUE(Shell("convert " + Q(sources.dir / "photo.png") + " -profile " +
                    Q(sources.dir / "wide.icc") + " PNG24:" + Q(tagged)));
  struct Case {
    const char* name;
    const char* encode;  // {in} and {out} replaced
    bool tagged;         // made from the picture with the profile
    bool exact;          // the profile comes back byte for byte; else one made by libjxl
  };
  const Case cases[] = {
      {"p.webp", "cwebp -quiet -metadata icc {in} -o {out}", true, true},
      {"p.heic", "heif-enc -q 50 {in} -o {out}", true, true},
      {"p.avif", "heif-enc -A -q 50 {in} -o {out}", true, true},
      {"p.jxl", "cjxl -d 0 {in} {out}", true, false},
      {"s.webp", "cwebp -quiet -metadata icc {in} -o {out}", false, true},
      {"s.heic", "heif-enc -q 50 {in} -o {out}", false, true},
      // From a PPM, which cjxl takes for sRGB (ImageMagick's PNG says gamma 2.2).
      {"s.jxl", "convert {in} {out}.ppm && cjxl -d 1 {out}.ppm {out}", false, true},
      {"gamma.jxl", "cjxl -d 1 {in} {out}", false, false},
  };
  RegisterAllFormats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = sources.dir / c.name;
    ASSERT_TRUE(Shell(Fill(c.encode, c.tagged ? tagged : sources.dir / "photo.png", file)));
    TPicture picture;
    picture.LoadFromFile(file.string());
    const std::vector<std::uint8_t>& notes = picture.Graphic()->Notes().iccProfile;
    if (!c.tagged && c.exact) {
      EXPECT_TRUE(notes.empty()) << notes.size() << " bytes";
    } else if (c.exact) {
      EXPECT_TRUE(notes == profile) << notes.size() << " bytes";
    } else {
      ASSERT_GE(notes.size(), 128u);
      EXPECT_EQ(std::string(notes.begin() + 36, notes.begin() + 40), "acsp");
      EXPECT_EQ(std::string(notes.begin() + 16, notes.begin() + 20), "RGB ");
    }
  }
}

}  // namespace
}  // namespace pinchpic
