// Corpus files cut short at every byte (every k-th of bigger files) load as a
// picture, a picture with warnings, or one of the codec's own errors.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/truncation_sweep.h"
#include "gif/gif_image.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

TEST(Truncation, GifFiles) {
  PINCHPIC_REQUIRE_CORPUS("gif");
  const auto files = test::CorpusFiles(
      "gif", {.extensions = {".gif"}, .subfolders = true, .maxBytes = 64 << 10, .most = 16});
  const test::SweepCounts counts =
      test::TruncationSweep(files, {0, 300}, [](const std::vector<std::uint8_t>& bytes) {
        TMemoryStream stream(bytes);
        TGIFImage gif;
        gif.OnCodecWarning = [](TPersistent*, int, const std::string&) {};
        gif.LoadFromStream(stream);
        TBitmap bitmap;
        bitmap.Assign(&gif);
        // Frames after the first decode on demand: their damage must end as cleanly.
        for (int i = 1; i < gif.FrameCount(); ++i) gif.Frame(i)->Bitmap();
        return gif.Incomplete() ? test::CutEnd::Incomplete : test::CutEnd::Picture;
      });
  EXPECT_GT(counts.pictures + counts.incomplete, 0);
  EXPECT_GT(counts.refused, 0);
  std::printf("gif: %d cuts, %d pictures (%d incomplete), %d refused\n", counts.cuts,
              counts.pictures + counts.incomplete, counts.incomplete, counts.refused);
}

}  // namespace
}  // namespace pinchpic
