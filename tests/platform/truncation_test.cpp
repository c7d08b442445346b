// Corpus files cut short at every byte (every k-th of bigger files) load as a
// picture, a picture marked incomplete, or one of the program's own errors.
#include <gtest/gtest.h>

#include "common/truncation_sweep.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

constexpr std::size_t kCutsPerFile = 300;

void ExpectBothOutcomes(const test::SweepCounts& counts, const char* format) {
  EXPECT_GT(counts.pictures, 0) << format;
  EXPECT_GT(counts.refused, 0) << format;
  std::printf("%s: %d cuts, %d pictures, %d refused\n", format, counts.cuts, counts.pictures,
              counts.refused);
}

TEST(Truncation, BmpFiles) {
  PINCHPIC_REQUIRE_CORPUS("bmp");
  const auto files = test::SampleCorpusFiles("bmp", {".bmp"}, 12, 64 << 10);
  ExpectBothOutcomes(test::TruncationSweep(files, kCutsPerFile,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TBitmap bitmap;
                                             bitmap.LoadFromStream(stream);
                                           }),
                     "bmp");
}

TEST(Truncation, IcoFiles) {
  PINCHPIC_REQUIRE_CORPUS("ico");
  const auto files = test::SampleCorpusFiles("ico", {".ico"}, 13, 64 << 10);
  ExpectBothOutcomes(test::TruncationSweep(files, kCutsPerFile,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TIcon icon;
                                             icon.LoadFromStream(stream);
                                             TBitmap bitmap;
                                             bitmap.SetSize(icon.Width(), icon.Height());
                                             bitmap.Canvas().Draw(0, 0, icon);
                                           }),
                     "ico");
}

TEST(Truncation, JpegFiles) {
  PINCHPIC_REQUIRE_CORPUS("jpeg");
  const auto files = test::SampleCorpusFiles("jpeg", {".jpg", ".jpeg"}, 10, 64 << 10);
  ExpectBothOutcomes(test::TruncationSweep(files, kCutsPerFile,
                                           [](const std::vector<std::uint8_t>& bytes) {
                                             TMemoryStream stream(bytes);
                                             TJPEGImage jpeg;
                                             jpeg.LoadFromStream(stream);
                                             TBitmap bitmap;
                                             bitmap.Assign(&jpeg);
                                           }),
                     "jpeg");
}

}  // namespace
}  // namespace pinchpic
