#include "platform/metafile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}
// count consecutive signed 32-bit fields from at.
std::vector<std::int32_t> Fields(const std::vector<std::uint8_t>& b, std::size_t at, int count) {
  std::vector<std::int32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(I32(b, at + 4 * static_cast<std::size_t>(i)));
  return out;
}
using V = std::vector<std::int32_t>;
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::unique_ptr<TBitmap> Pattern(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap->SetPixel(
          x, y,
          RGB(static_cast<std::uint8_t>(10 + 40 * x), static_cast<std::uint8_t>(20 + 30 * y),
              static_cast<std::uint8_t>(x * y)));
  return bitmap;
}

// What the output step does: a metafile of the copy's size with one drawing at (0, 0).
std::vector<std::uint8_t> RecordCopy(TBitmap& copy) {
  TMetafile metafile;
  metafile.SetWidth(copy.Width());
  metafile.SetHeight(copy.Height());
  {
    TMetafileCanvas canvas(metafile, 0);
    canvas.Draw(0, 0, copy);
  }
  metafile.SetEnhanced(true);
  TMemoryStream out;
  metafile.SaveToStream(out);
  return out.Bytes();
}

std::unique_ptr<TMetafile> Load(const std::vector<std::uint8_t>& bytes) {
  auto metafile = std::make_unique<TMetafile>();
  TMemoryStream in(bytes);
  metafile->LoadFromStream(in);
  return metafile;
}

std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  try {
    Load(bytes);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "";
}

// Every field of a 2 x 2 copy's file, checked by hand against the record layouts.
TEST(EmfWriter, HeaderOneStretchDibRecordAndEndRecord) {
  auto copy = Pattern(2, 2);
  const auto b = RecordCopy(*copy);
  // 108-byte header + (80 fixed + 40 info header + 2 rows of 8 bytes) + 20-byte end.
  ASSERT_EQ(b.size(), 108u + 136u + 20u);

  EXPECT_EQ(U32(b, 0), 1u);                     // EMR_HEADER
  EXPECT_EQ(U32(b, 4), 108u);                   // record size
  EXPECT_EQ(Fields(b, 8, 4), (V{0, 0, 1, 1}));  // bounds, inclusive device pixels
  // Frame in 0.01 mm: 2 px at 96 dpi = 52.9 -> 53.
  EXPECT_EQ(Fields(b, 24, 4), (V{0, 0, 53, 53}));
  EXPECT_EQ(U32(b, 40), 0x464D4520u);  // " EMF"
  EXPECT_EQ(U32(b, 44), 0x10000u);
  EXPECT_EQ(U32(b, 48), 264u);  // file size
  EXPECT_EQ(U32(b, 52), 3u);    // records
  EXPECT_EQ(b[56] | b[57] << 8, 1);
  EXPECT_EQ(Fields(b, 60, 3), (V{0, 0, 0}));  // no description, no palette
  // Reference device: 1920 x 1440 pixels on 508 x 381 mm, exactly 96 dpi.
  EXPECT_EQ(Fields(b, 72, 4), (V{1920, 1440, 508, 381}));
  EXPECT_EQ(Fields(b, 100, 2), (V{508000, 381000}));

  const std::size_t r = 108;
  EXPECT_EQ(U32(b, r), 81u);  // EMR_STRETCHDIBITS
  EXPECT_EQ(U32(b, r + 4), 136u);
  EXPECT_EQ(Fields(b, r + 8, 4), (V{0, 0, 1, 1}));
  // Destination, source rectangle, info header and bits (offset, size).
  EXPECT_EQ(Fields(b, r + 24, 10), (V{0, 0, 0, 0, 2, 2, 80, 40, 120, 16}));
  EXPECT_EQ(U32(b, r + 64), 0u);                   // DIB_RGB_COLORS
  EXPECT_EQ(U32(b, r + 68), 0x00CC0020u);          // SRCCOPY
  EXPECT_EQ(Fields(b, r + 72, 2), (V{2, 2}));      // unscaled
  EXPECT_EQ(Fields(b, r + 80, 3), (V{40, 2, 2}));  // info header: size, width, bottom-up height
  EXPECT_EQ(b[r + 94] | b[r + 95] << 8, 24);
  // Bottom row first, blue-green-red, padded to 8 bytes: (10,50,0) (50,50,1), then the top row.
  const std::vector<std::uint8_t> bits(b.begin() + r + 120, b.begin() + r + 136);
  EXPECT_EQ(bits, (std::vector<std::uint8_t>{0, 50, 10, 1, 50, 50, 0, 0,  //
                                             0, 20, 10, 0, 20, 50, 0, 0}));

  const std::size_t e = r + 136;
  EXPECT_EQ(U32(b, e), 14u);  // EMR_EOF
  EXPECT_EQ(Fields(b, e + 4, 4), (V{20, 0, 16, 20}));
}

TEST(EmfWriter, FrameOfA200By150CopyIs200By150ScreenPixels) {
  auto copy = Pattern(200, 150);
  const auto b = RecordCopy(*copy);
  EXPECT_EQ(I32(b, 32), 5292);  // 200 * 2540 / 96 = 5291.7
  EXPECT_EQ(I32(b, 36), 3969);  // 150 * 2540 / 96 = 3968.75
  auto loaded = Load(b);
  EXPECT_EQ(loaded->Width(), 200);
  EXPECT_EQ(loaded->Height(), 150);
  EXPECT_EQ(loaded->Drawings().size(), 1u);
}

// Our own metafiles load back to the copy's size and exact pixels.
TEST(EmfReader, OwnFilesPlayBackToTheSamePixels) {
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 7}, {97, 13}, {200, 150}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    auto copy = Pattern(w, h);
    auto metafile = Load(RecordCopy(*copy));
    ASSERT_EQ(metafile->Width(), w);
    ASSERT_EQ(metafile->Height(), h);
    EXPECT_TRUE(metafile->ConvertsByDrawing());
    TBitmap played;
    played.SetSize(w, h);
    played.Canvas().Draw(0, 0, *metafile);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(played.GetPixel(x, y), copy->GetPixel(x, y)) << x << "," << y;
  }
}

TEST(EmfReader, BrokenFilesAreRefused) {
  auto copy = Pattern(3, 2);
  const auto good = RecordCopy(*copy);
  auto badSignature = good;
  badSignature[40] = 'X';
  auto hugeRecord = good;
  PutU32(hugeRecord, 108 + 4, 0xFFFFFFF0u);
  auto bitsOutside = good;
  PutU32(bitsOutside, 108 + 56, 0x7FFFFFF0u);
  auto hugeFrame = good;
  PutU32(hugeFrame, 32, 0x7FFFFFF0u), PutU32(hugeFrame, 36, 0x7FFFFFF0u);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 60)},
      {"bad signature", badSignature},
      {"record larger than the file", hugeRecord},
      {"bits outside the record", bitsOutside},
      {"frame beyond the image limits", hugeFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadError(c.bytes), kMetafileInvalid);
  }
}

// Records we do not play refuse the file instead of giving a wrong picture.
TEST(EmfReader, UnplayedRecordsAreRefusedByName) {
  auto copy = Pattern(3, 2);
  auto bytes = RecordCopy(*copy);
  // Turn the drawing into an EMR_SETMAPMODE (17) record of the same size.
  PutU32(bytes, 108, 17);
  EXPECT_EQ(LoadError(bytes), "Metafile record type 17 cannot be drawn by this program");

  auto stretched = RecordCopy(*copy);
  PutU32(stretched, 108 + 72, 6);  // destination width 6 for a 3-pixel source
  EXPECT_EQ(LoadError(stretched), kMetafileScaledUnsupported);
}

TEST(MetafileReader, CorpusDrawingsAreRefusedCleanly) {
  PINCHPIC_REQUIRE_CORPUS("emf");
  for (const char* sub : {"emf", "wmf"}) {
    if (!fs::is_directory(test::CorpusDir() / sub)) continue;
    for (const auto& entry : fs::directory_iterator(test::CorpusDir() / sub)) {
      if (!entry.is_regular_file() || entry.path().extension() != "." + std::string(sub)) continue;
      SCOPED_TRACE(entry.path().filename().string());
      const std::string message = LoadError(test::ReadFileBytes(entry.path()));
      EXPECT_EQ(message.rfind("Metafile record type ", 0), 0u) << message;
    }
  }
}

TEST(MetafileCanvas, RefusesShapesItCannotRecord) {
  TMetafile metafile;
  TMetafileCanvas canvas(metafile);
  EXPECT_THROW(canvas.FillRect(Rect(0, 0, 2, 2)), EInvalidGraphicOperation);
  EXPECT_THROW(canvas.Rectangle(Rect(0, 0, 2, 2)), EInvalidGraphicOperation);
}

TEST(Metafile, RegisteredForWmfAndEmfBeforeIconsAndBitmaps) {
  const auto& entries = GetFileFormats().Entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].extension, "wmf");
  EXPECT_EQ(entries[0].description, "Metafiles");
  EXPECT_EQ(entries[1].extension, "emf");
  EXPECT_EQ(entries[1].description, "Enhanced Metafiles");
  EXPECT_EQ(entries[2].extension, "ico");
  EXPECT_EQ(entries[2].description, "Icons");
  EXPECT_EQ(entries[3].extension, "bmp");
  EXPECT_EQ(entries[0].graphicClass, &TMetafile::ClassInfo());
  EXPECT_EQ(entries[1].graphicClass, &TMetafile::ClassInfo());
}

}  // namespace
}  // namespace pinchpic
