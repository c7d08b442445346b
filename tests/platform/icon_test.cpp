/*
 * Builds icon files byte by byte from BMP-style entries and an icon directory, loads them into
 * TIcon from a memory stream, then draws the icon onto a bitmap and reads pixels back. The cases
 * cover which entry is chosen, how the AND mask and 32-bit alpha combine with white, refusal of
 * damaged files with one message, PNG entries handed to whatever class is registered for png, and
 * agreement with Pillow on corpus icons. FakePng keeps what it received in a static member, and
 * its registration is added just before a load and removed right after.
 */
#include "platform/icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/hostile_files.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// ICO and DIB fields are little-endian: Put16 writes the low byte first, Put32 the low half first,
// so 40 becomes 28 00 00 00.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// One BMP-style icon entry. Pixels are given top row first; for 24 and 32 bits
// each is 0xAARRGGBB (alpha only kept for 32 bits), for 8 bits an index into
// palette. mask holds 1 for masked pixels; an empty mask writes none at all.
struct DibEntry {
  int width = 0, height = 0, bpp = 24;
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint8_t> mask;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  // False leaves the AND mask out entirely, where an empty mask still writes all-zero, that is
  // opaque, mask rows.
  bool withMask = true;

  // Entry layout: the 40-byte header, a full palette for 8 bits or fewer, the colour rows, then
  // the 1-bit mask rows.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b;
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    // The stored height covers colour image and mask together, so a 32-pixel-high entry says 64.
    Put32(b, static_cast<std::uint32_t>(2 * height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(bpp));
    Put32(b, 0);  // BI_RGB
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    if (bpp <= 8) {
      for (std::size_t i = 0; i < (std::size_t{1} << bpp); ++i)
        Put32(b, i < palette.size() ? palette[i] : 0);
    }
    // Rows pad to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes, 9 of them
    // pixels.
    const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
    // Rows go bottom-up as in a DIB, while pixels holds the top row first.
    for (int y = height - 1; y >= 0; --y) {
      std::vector<std::uint8_t> row(stride, 0);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
        // 8 bits store the index byte; 4 bits pack two per byte, even x in the high nibble; 24 and
        // 32 bits write p low byte first, so blue, green, red, then alpha.
        if (bpp == 8)
          row[x] = static_cast<std::uint8_t>(p);
        else if (bpp == 4)
          row[x / 2] |= static_cast<std::uint8_t>((p & 15) << (x % 2 ? 0 : 4));
        else
          for (int k = 0; k < bpp / 8; ++k)
            row[x * bpp / 8 + k] = static_cast<std::uint8_t>(p >> (8 * k));
      }
      b.insert(b.end(), row.begin(), row.end());
    }
    if (withMask) {
      // One bit per pixel with rows padded to 4 bytes too: a width of 2 still takes 4 bytes, and
      // the leftmost pixel is the byte's top bit.
      const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
      for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskStride, 0);
        for (int x = 0; x < width; ++x)
          if (!mask.empty() && mask[static_cast<std::size_t>(y * width + x)])
            row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
      }
    }
    return b;
  }
};

// An .ico file around the given entry images.
std::vector<std::uint8_t> IcoFile(const std::vector<std::vector<std::uint8_t>>& images) {
  std::vector<std::uint8_t> b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(images.size()));
  // Images start after the 6-byte header and 16 bytes of directory per entry; a single image
  // starts at 22, the base of the patches in BadFilesAreRefused.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    for (int i = 0; i < 8; ++i) b.push_back(0);  // the directory's sizes are not trusted anyway
    Put32(b, static_cast<std::uint32_t>(image.size()));
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const auto& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

// At 8 bits or fewer palette index 1 holds the colour and every pixel uses it; deeper entries get
// alpha FF so 32-bit ones are fully opaque.
DibEntry Solid(int size, int bpp, std::uint32_t colour) {
  DibEntry e;
  e.width = e.height = size;
  e.bpp = bpp;
  if (bpp <= 8) {
    e.palette = {0x000000, colour};
    e.pixels.assign(static_cast<std::size_t>(size * size), 1);
  } else {
    e.pixels.assign(static_cast<std::size_t>(size * size), colour | 0xFF000000u);
  }
  return e;
}

std::unique_ptr<TIcon> Load(const std::vector<std::uint8_t>& bytes) {
  auto icon = std::make_unique<TIcon>();
  TMemoryStream in(bytes);
  icon->LoadFromStream(in);
  return icon;
}

// The icon drawn onto a white bitmap of its size, as the pipeline does it.
std::unique_ptr<TBitmap> OnWhite(TIcon& icon) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(icon.Width(), icon.Height());
  bitmap->Canvas().Draw(0, 0, icon);
  return bitmap;
}

TColor Rgb(std::uint32_t rrggbb) {
  return RGB(static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
             static_cast<std::uint8_t>(rrggbb));
}

// The first of equal entries wins.
TEST(IconReader, TakesTheLargestEntryThenTheDeepest) {
  // The largest size is 32; among the 32-pixel entries 24 bits is deepest, and of the two 24-bit
  // ones the first, 0x778899, must be taken.
  auto icon = Load(IcoFile({Solid(16, 32, 0x112233).Bytes(), Solid(32, 4, 0x445566).Bytes(),
                            Solid(32, 24, 0x778899).Bytes(), Solid(32, 24, 0x998877).Bytes(),
                            Solid(32, 8, 0xAABBCC).Bytes(), Solid(24, 24, 0xDDEEFF).Bytes()}));
  EXPECT_EQ(icon->Width(), 32);
  EXPECT_EQ(icon->Height(), 32);
  EXPECT_TRUE(icon->ConvertsByDrawing());
  EXPECT_EQ(OnWhite(*icon)->GetPixel(5, 5), Rgb(0x778899));
}

// The directory's count is 16-bit: 65535 entries are looked at one by one,
// in time proportional to their number (the benchmark times it).
TEST(IconReader, AFullDirectoryIsWalkedOnce) {
  auto icon = Load(test::hostile::IcoWithEntries(65535));
  EXPECT_EQ(icon->Width(), 4);
  EXPECT_EQ(OnWhite(*icon)->GetPixel(1, 1), RGB(0, 0, 40));
}

TEST(IconReader, MaskedPixelsKeepTheWhiteUnderneath) {
  // Top row: opaque red, masked black; bottom row: masked blue (icon editors leave
  // background colours under the mask), opaque green.
  DibEntry e;
  e.width = e.height = 2;
  // Top row first: (0,0) red, (1,0) black, (0,1) blue, (1,1) green; the mask below covers the
  // middle two.
  e.pixels = {0xFF0000, 0x000000, 0x0000FF, 0x00FF00};
  e.mask = {0, 1, 1, 0};
  for (int bpp : {24, 32}) {  // 32-bit entries with no alpha at all use the mask too
    SCOPED_TRACE(bpp);
    e.bpp = bpp;
    auto bitmap = OnWhite(*Load(IcoFile({e.Bytes()})));
    EXPECT_EQ(bitmap->GetPixel(0, 0), Rgb(0xFF0000));
    EXPECT_EQ(bitmap->GetPixel(1, 0), clWhite);
    EXPECT_EQ(bitmap->GetPixel(0, 1), clWhite);
    EXPECT_EQ(bitmap->GetPixel(1, 1), Rgb(0x00FF00));
  }
}

TEST(IconReader, AlphaBlendsOverWhite) {
  DibEntry e;
  e.width = 3, e.height = 1, e.bpp = 32;
  e.pixels = {0xFF204060, 0x80204060, 0x00204060};
  e.mask = {1, 1, 1};  // ignored: alpha wins
  auto bitmap = OnWhite(*Load(IcoFile({e.Bytes()})));
  EXPECT_EQ(bitmap->GetPixel(0, 0), Rgb(0x204060));
  // (c * 128 + 255 * 127 + 127) / 255: 0x20 -> 143, 0x40 -> 159, 0x60 -> 175.
  EXPECT_EQ(bitmap->GetPixel(1, 0), RGB(143, 159, 175));
  EXPECT_EQ(bitmap->GetPixel(2, 0), clWhite);
}

TEST(IconReader, IndexedEntriesWithoutMaskAreOpaque) {
  DibEntry e = Solid(4, 8, 0x336699);
  // No mask bytes follow the pixels at all, and the entry must still load and draw its colour
  // opaque.
  e.withMask = false;
  auto bitmap = OnWhite(*Load(IcoFile({e.Bytes()})));
  EXPECT_EQ(bitmap->GetPixel(3, 3), Rgb(0x336699));
}

TEST(IconReader, BadFilesAreRefused) {
  // A 2 x 2 24-bit entry: 22 bytes of file head, 40 of header, two 8-byte colour rows and two
  // 4-byte mask rows, 86 bytes in all.
  const auto good = IcoFile({Solid(2, 24, 0x102030).Bytes()});
  auto cursor = good;
  cursor[2] = 2;
  auto noEntries = good;
  noEntries[4] = 0;
  auto outside = good;
  // Byte 18 is the low byte of the entry's offset, so 22 becomes 240 in an 86-byte file.
  outside[18] = 0xF0;  // entry offset far beyond the file
  auto huge = good;
  // The entry header starts at 22 and its width at 22 + 4.
  huge[22 + 4] = 0xFF, huge[22 + 5] = 0xFF, huge[22 + 6] = 0xFF,
            huge[22 + 7] = 0x7F;  // width 2^31 - 1
  auto oddDepth = good;
  // Bits per pixel sits 14 bytes into the entry header, after size, width, height and planes.
  oddDepth[22 + 14] = 7;
  auto cutPixels = good;
  cutPixels.resize(22 + 40 + 5);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cursor file", cursor},
      {"no entries", noEntries},
      {"directory cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 14)},
      {"entry outside the file", outside},
      {"width beyond the limits", huge},
      {"7 bits per pixel", oddDepth},
      {"pixels cut short", cutPixels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must end in EInvalidGraphic carrying kIconInvalid; any other exception escapes and
    // fails the test.
    try {
      Load(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), kIconInvalid);
    }
  }
}

TEST(IconReader, SizeCannotBeChanged) {
  auto icon = Load(IcoFile({Solid(2, 24, 0x102030).Bytes()}));
  EXPECT_THROW(icon->SetWidth(5), EInvalidGraphicOperation);
  TMemoryStream saved;
  icon->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), IcoFile({Solid(2, 24, 0x102030).Bytes()}));
}

// Stands in for the PNG codec: remembers what it was given, draws one colour.
class FakePng : public TGraphic {
 public:
  // Static, so the test can read the bytes without a handle on the instance the icon reader made.
  static inline std::vector<std::uint8_t> received;
  int GetWidth() override { return 40; }
  int GetHeight() override { return 30; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  bool GetEmpty() override { return false; }
  void Draw(TCanvas& canvas, const TRect& rect) override {
    canvas.BrushColor = RGB(1, 2, 3);
    canvas.FillRect(rect);
  }
  void LoadFromStream(TStream& stream) override { received = stream.ReadRemaining(); }
  void SaveToStream(TStream&) override {}
};

TEST(IconReader, PngEntriesGoThroughTheRegisteredPngClass) {
  // Signature and an IHDR of 40 x 30, 8-bit RGBA: larger than the 32 x 32 entry.
  const std::uint8_t header[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,  13, 'I',
                                 'H',  'D', 'R', 0,   0,    0,    40,   0,    0, 0, 30, 8,  6};
  // 26 header bytes padded with 0x55 to 40; the fake must receive exactly these 40 bytes.
  std::vector<std::uint8_t> png(40, 0x55);
  std::copy(std::begin(header), std::end(header), png.begin());
  const auto file = IcoFile({Solid(32, 32, 0x010203).Bytes(), png});
  // With no png class registered, the load must fail with kIconNeedsPng rather than the general
  // message.
  if (GetFileFormats().FindExt("png") == nullptr) {
    try {
      Load(file);
      ADD_FAILURE() << "loaded without a PNG reader";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), kIconNeedsPng);
    }
  }
  // Static so the class lives past its registration; it is removed right after the load so later
  // tests see the registry as before.
  static const TGraphicClass fake{"FakePng", [] { return std::make_unique<FakePng>(); }};
  TPicture::RegisterFileFormat("png", "fake", fake);
  auto icon = Load(file);
  TPicture::UnregisterGraphicClass(fake);
  EXPECT_EQ(FakePng::received, png);
  EXPECT_EQ(icon->Width(), 40);
  // The bottom-right pixel of the 40 x 30 area carries the fake's fill colour.
  EXPECT_EQ(OnWhite(*icon)->GetPixel(39, 29), RGB(1, 2, 3));
}

// Real icons from other software, composited over white by Pillow.
// (two-entry-order-test.ico is left out: of two equal entries we take the first,
// Pillow the last.)
TEST(IconReader, CorpusIconsMatchPillowOverWhite) {
  PINCHPIC_REQUIRE_CORPUS("ico");
  PINCHPIC_REQUIRE_PIL();
  test::TempDir tmp;
  for (const char* name :
       {"bmp-24bpp-mask.ico", "bmp-32bpp-alpha.ico", "black_and_white.ico", "hopper.ico",
        "python.ico", "smile.ico", "multiple_entries_with_different_bit_depth.ico"}) {
    SCOPED_TRACE(name);
    const fs::path source = test::CorpusDir() / "ico" / name;
    const fs::path ref = tmp / (std::string(name) + ".rgb");
    // The script writes the width and height as text, a newline, then the composite's RGB bytes,
    // top row first.
    const std::string script =
        "from PIL import Image; im = Image.open('" + source.string() +
        "').convert('RGBA'); bg = Image.new('RGBA', im.size, (255,255,255,255)); "
        "out = Image.alpha_composite(bg, im).convert('RGB'); "
        "open('" +
        ref.string() + "','wb').write(b'%d %d\\n' % out.size + out.tobytes())";
    ASSERT_EQ(test::RunCommand(test::PythonWithPil() + " -c \"" + script + "\""), 0);
    const auto bytes = test::ReadFileBytes(ref);
    const auto nl = std::find(bytes.begin(), bytes.end(), '\n');
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(std::string(bytes.begin(), nl).c_str(), "%d %d", &w, &h), 2);
    const std::vector<std::uint8_t> rgb(nl + 1, bytes.end());

    auto icon = Load(test::ReadFileBytes(source));
    ASSERT_EQ(icon->Width(), w);
    ASSERT_EQ(icon->Height(), h);
    auto bitmap = OnWhite(*icon);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TColor c = bitmap->GetPixel(x, y);
        // Three samples per pixel: pixel (x, y) starts at 3 * (y * w + x).
        const std::size_t at = 3 * static_cast<std::size_t>(y * w + x);
        worst =
            std::max({worst, std::abs(GetRValue(c) - rgb[at]), std::abs(GetGValue(c) - rgb[at + 1]),
                      std::abs(GetBValue(c) - rgb[at + 2])});
      }
    EXPECT_LE(worst, 1);  // alpha blending may round the other way
  }
}

}  // namespace
}  // namespace pinchpic
