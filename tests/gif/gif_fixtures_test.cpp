// The fixtures in tests/data/gif: the good ones load cleanly and survive a
// save; each damaged one fails with its own error (or loads with warnings)
// and its composite is what the damage allows.
#include <map>

#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string loadError;       // "" when the load succeeds
  std::string compositeError;  // "" when assigning to a bitmap succeeds
  bool warns;                  // the load reports warnings
};

const std::map<std::string, Outcome>& BadOutcomes() {
  static const std::map<std::string, Outcome> outcomes = {
      {"lzw-entry-cycle.gif", {"", "", false}},  // decoding of the frame ends
      {"lzw-self-reference.gif", {"Circular decoder table entry", "", false}},
      {"frame-beyond-size-limit.gif",
       {"Image of 30000 x 30000 pixels exceeds the size limit", "", false}},
      {"screen-beyond-size-limit.gif",
       {"", "Image of 65535 x 65535 pixels exceeds the size limit", false}},
      {"truncated-image-data.gif", {"", "", true}},
      {"unknown-extension-label.gif", {"Unknown extension type", "", false}},
      {"application-block-size.gif", {"Unsupported Application Extension block size", "", false}},
      {"loop-sub-block-short.gif", {"Invalid GIF data", "", false}},
      {"no-colour-table.gif", {"", "No global or local color table defined", false}},
      {"bad-signature.gif", {"Invalid GIF signature", "", false}},
      {"index-past-table.gif", {"", "", false}},
      {"unknown-block.gif", {"", "", true}},
      // Found by fuzzing: a load that fails keeps its frames without growing the
      // screen, and the first frame lies outside the 0-wide screen.
      {"failed-load-frame-past-screen.gif", {"Premature end of data", "", true}},
  };
  return outcomes;
}

TEST(GIFFixtures, DamagedFilesFailWithTheirErrors) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(DataDir() / "gif" / "bad")) {
    const std::string name = entry.path().filename().string();
    const auto expected = BadOutcomes().find(name);
    ASSERT_NE(expected, BadOutcomes().end()) << name << " has no expected outcome";
    WarnedGIF w;
    EXPECT_EQ(ErrorOf([&] { w.Load(ReadFileBytes(entry.path())); }), expected->second.loadError)
        << name;
    EXPECT_EQ(!w.warnings.empty(), expected->second.warns) << name;
    TBitmap bitmap;
    EXPECT_EQ(ErrorOf([&] { bitmap.Assign(&w.gif); }), expected->second.compositeError) << name;
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(BadOutcomes().size()));
}

TEST(GIFFixtures, DamageLeavesWhatTheRulesSay) {
  // Entry cycle: the pixels before the endless string stay, the rest keep 0.
  WarnedGIF cycle;
  cycle.Load(ReadFileBytes(DataDir() / "gif" / "bad" / "lzw-entry-cycle.gif"));
  EXPECT_EQ(Bytes(cycle.gif.Frame(0)->Data(), cycle.gif.Frame(0)->Data() + 8),
            (Bytes{7, 0, 0, 7, 0, 0, 0, 0}));
  // Indices 5 and 7 past a two-entry table show black.
  WarnedGIF past;
  past.Load(ReadFileBytes(DataDir() / "gif" / "bad" / "index-past-table.gif"));
  TBitmap bitmap;
  bitmap.Assign(&past.gif);
  EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(0, 255, 0));
  EXPECT_EQ(bitmap.GetPixel(1, 0), clBlack);
  EXPECT_EQ(bitmap.GetPixel(2, 0), clBlack);
}

TEST(GIFFixtures, GoodFilesLoadCleanlyAndSurviveASave) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(DataDir() / "gif")) {
    if (entry.path().extension() != ".gif") continue;
    const std::string name = entry.path().filename().string();
    WarnedGIF w;
    w.Load(ReadFileBytes(entry.path()));
    EXPECT_TRUE(w.warnings.empty()) << name;
    ASSERT_GT(w.gif.FrameCount(), 0) << name;
    WarnedGIF again;
    again.Load(SaveBytes(w.gif));
    ASSERT_EQ(again.gif.FrameCount(), w.gif.FrameCount()) << name;
    for (int i = 0; i < w.gif.FrameCount(); ++i) {
      TGIFSubImage& a = *w.gif.Frame(i);
      TGIFSubImage& b = *again.gif.Frame(i);
      EXPECT_EQ(Bytes(a.Data(), a.Data() + a.DataSize()), Bytes(b.Data(), b.Data() + b.DataSize()))
          << name << " frame " << i;
    }
    TBitmap bitmap;
    bitmap.Assign(&w.gif);
    EXPECT_EQ(bitmap.Width(), w.gif.Width()) << name;
    ++seen;
  }
  EXPECT_GE(seen, 3);
}

}  // namespace
}  // namespace pinchpic::test
