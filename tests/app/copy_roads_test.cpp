// The two roads from a loaded picture to the reduced copy: rows streamed into
// the first resampling pass, and the full-size working bitmap. Over every
// corpus file of the formats whose readers stream, both must give the same
// bytes, the same warning line and the same error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/pipeline.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/jpeg_image.h"
#include "platform/picture.h"
#include "formats/format_table.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// What a road made of one file: the copy's size, palette size and rows, or the error.
struct Outcome {
  std::string error, warning;
  int width = 0, height = 0;
  std::size_t paletteSize = 0;
  int orientation = 1;  // what the load noted, for upright copies
  std::vector<std::uint8_t> bytes;

  bool operator==(const Outcome&) const = default;
};

Outcome MakeCopy(const fs::path& path, int maximum, TCopyRoad road) {
  Outcome outcome;
  PinchSettings settings;
  settings.maximum = maximum;
  try {
    TPictureNotes notes;
    const std::unique_ptr<TBitmap> copy =
        MakeReducedCopy(path.string(), settings, outcome.warning, notes, road);
    outcome.orientation = notes.orientation;
    outcome.width = copy->Width();
    outcome.height = copy->Height();
    outcome.paletteSize = copy->Palette().size();
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(copy->Width());
    for (int y = 0; y < copy->Height(); ++y)
      outcome.bytes.insert(outcome.bytes.end(), copy->ScanLine(y), copy->ScanLine(y) + rowBytes);
  } catch (const Exception& e) {
    outcome.error = e.Message();
  }
  return outcome;
}

// Takes rows and keeps nothing.
class NullSink : public TRowSink {
 public:
  void BeginRows(int, int) override {}
  void PutRow(int, const std::uint8_t*) override {}
};

// Whether the file's graphic gives its rows while it loads or afterwards
// (loads that fail count as not).
bool Streams(const fs::path& path) {
  try {
    NullSink sink;
    TPicture picture;
    picture.SetLoadRowSink(&sink);
    picture.LoadFromFile(path.string());
    return picture.Graphic()->RowsStreamed() || picture.Graphic()->CanStreamRows();
  } catch (const Exception&) {
    return false;
  }
}

class CopyRoads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { RegisterAllFormats(); }
};

TEST_P(CopyRoads, StreamedRowsGiveTheBytesOfTheWholePicture) {
  const std::string format = GetParam();
  PINCHPIC_REQUIRE_CORPUS(format);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(test::CorpusDir() / format))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int streamed = 0, copies = 0;
  for (const fs::path& file : files) {
    if (Streams(file)) ++streamed;
    for (int maximum : {200, 0}) {
      const Outcome whole = MakeCopy(file, maximum, TCopyRoad::Whole);
      const Outcome best = MakeCopy(file, maximum, TCopyRoad::Best);
      if (whole.error.empty()) ++copies;
      EXPECT_TRUE(best == whole) << file << " at Maximum " << maximum << ": streamed " << best.width
                                 << " x " << best.height << " '" << best.error << "' / '"
                                 << best.warning << "', whole " << whole.width << " x "
                                 << whole.height << " '" << whole.error << "' / '" << whole.warning
                                 << "'";
    }
  }
  RecordProperty("streamed", streamed);
  std::cout << format << ": " << files.size() << " files, " << streamed << " streamed, " << copies
            << " copies made\n";
  EXPECT_GT(copies, 0);
  // The formats whose readers stream must actually have taken that road.
  if (format == "jpeg" || format == "png") {
    EXPECT_GT(streamed, 0);
  }
}

// A grey JPEG decodes to palette indices; the copy must show the palette's
// shades on both roads, not the black of indices without a palette.
TEST(CopyRoadsGrey, GreyJpegKeepsItsShades) {
  RegisterAllFormats();
  TBitmap grey;
  grey.SetSize(16, 16);
  for (int y = 0; y < 16; ++y) std::memset(grey.ScanLine(y), 128, 48);
  JpegEncodeOptions options;
  options.grayscale = true;
  const fs::path path = fs::temp_directory_path() / "pinchpic-grey-roads.jpg";
  test::WriteFileBytes(path, EncodeJpeg(grey, options));
  for (TCopyRoad road : {TCopyRoad::Best, TCopyRoad::Whole}) {
    const Outcome copy = MakeCopy(path, 0, road);
    ASSERT_EQ(copy.error, "");
    ASSERT_EQ(copy.bytes.size(), 16u * 16u * 3u);
    for (std::uint8_t value : copy.bytes) ASSERT_NEAR(value, 128, 3);
  }
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CopyRoads, ::testing::Values("jpeg", "png", "bmp", "gif"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace pinchpic
