// Corpus files cut short at every byte (every k-th of bigger files) load as a
// picture, a picture marked incomplete, or one of the program's own errors.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/truncation_sweep.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

constexpr test::CutLengths kCuts{0, 300};

// A load that returned gave a picture, whole or marked incomplete.
test::CutEnd EndOf(TGraphic& graphic) {
  // A load that threw never gets here; the sweep counts the exception itself as a refusal.
  return graphic.Incomplete() ? test::CutEnd::Incomplete : test::CutEnd::Picture;
}

// Each format must produce at least one cut that still loads, whole or incomplete, and at least
// one that is refused. The printed line reports the totals, with incomplete loads counted among
// the pictures.
void ExpectBothOutcomes(const test::SweepCounts& counts, const char* format) {
  EXPECT_GT(counts.pictures + counts.incomplete, 0) << format;
  EXPECT_GT(counts.refused, 0) << format;
  std::printf("%s: %d cuts, %d pictures (%d incomplete), %d refused\n", format, counts.cuts,
              counts.pictures + counts.incomplete, counts.incomplete, counts.refused);
}

// Uses at most 12 BMP files of up to 64 KiB, subfolders included, each cut by the sweep and loaded
// into a TBitmap.
TEST(Truncation, BmpFiles) {
  PINCHPIC_REQUIRE_CORPUS("bmp");
  const auto files = test::CorpusFiles(
      "bmp", {.extensions = {".bmp"}, .subfolders = true, .maxBytes = 64 << 10, .most = 12});
  ExpectBothOutcomes(test::TruncationSweep(files, kCuts,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TBitmap bitmap;
                                             bitmap.LoadFromStream(stream);
                                             return EndOf(bitmap);
                                           }),
                     "bmp");
}

// The loaded icon is also drawn into a bitmap of its size, so that drawing a cut icon must also
// end in a picture or one of the program's own errors. The outcome is still read from the icon.
TEST(Truncation, IcoFiles) {
  PINCHPIC_REQUIRE_CORPUS("ico");
  const auto files = test::CorpusFiles(
      "ico", {.extensions = {".ico"}, .subfolders = true, .maxBytes = 64 << 10, .most = 13});
  ExpectBothOutcomes(test::TruncationSweep(files, kCuts,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TIcon icon;
                                             icon.LoadFromStream(stream);
                                             TBitmap bitmap;
                                             bitmap.SetSize(icon.Width(), icon.Height());
                                             bitmap.Canvas().Draw(0, 0, icon);
                                             return EndOf(icon);
                                           }),
                     "ico");
}

// Assigning the JPEG to a bitmap decodes it, so decoding errors in cut files are swept as well as
// header parsing.
TEST(Truncation, JpegFiles) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  const auto files = test::CorpusFiles(
      "jpeg",
      {.extensions = {".jpg", ".jpeg"}, .subfolders = true, .maxBytes = 64 << 10, .most = 10});
  ExpectBothOutcomes(test::TruncationSweep(files, kCuts,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TJPEGImage jpeg;
                                             jpeg.LoadFromStream(stream);
                                             TBitmap bitmap;
                                             bitmap.Assign(&jpeg);
                                             return EndOf(jpeg);
                                           }),
                     "jpeg");
}

}  // namespace
}  // namespace pinchpic
