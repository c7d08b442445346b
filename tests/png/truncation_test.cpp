// Corpus files cut short at every byte (every k-th of bigger files) load as a
// picture, a picture marked incomplete, or one of the codec's own errors. (A
// PNG cut anywhere loses a chunk checksum, which the codec refuses: no cut
// gives a picture.)
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/truncation_sweep.h"
#include "platform/bitmap.h"
#include "platform/streams.h"
#include "png/png_image.h"

namespace pinchpic {
namespace {

TEST(Truncation, PngFiles) {
  PINCHPIC_REQUIRE_CORPUS("png");
  const auto files = test::CorpusFiles(
      "png", {.extensions = {".png"}, .subfolders = true, .maxBytes = 64 << 10, .most = 24});
  const test::SweepCounts counts =
      test::TruncationSweep(files, {0, 300}, [](const std::vector<std::uint8_t>& bytes) {
        TMemoryStream stream(bytes);
        TPNGObject png;
        png.LoadFromStream(stream);
        TBitmap bitmap;
        bitmap.SetSize(png.Width(), png.Height());
        bitmap.Assign(&png);
        return png.Incomplete() ? test::CutEnd::Incomplete : test::CutEnd::Picture;
      });
  EXPECT_GT(counts.refused, 0);
  std::printf("png: %d cuts, %d pictures (%d incomplete), %d refused\n", counts.cuts,
              counts.pictures + counts.incomplete, counts.incomplete, counts.refused);
}

}  // namespace
}  // namespace pinchpic
