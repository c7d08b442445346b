// Metafiles written by other programs: every one loads, those with reference
// renderings match them, and the Windows metafiles agree with libwmf's player.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/test_support.h"
#include "metafile/metafile_player.h"
#include "metafile_fixtures.h"
#include "platform/metafile.h"
#include "platform/streams.h"
#include "platform/warnings.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// Lists the regular files directly inside one corpus subfolder whose extension is the folder name
// with a dot, such as .wmf in wmf, without recursing. The list is sorted so the order of files and
// traces is the same on every run, and it is empty when the folder is absent.
std::vector<fs::path> CorpusFiles(const char* sub) {
  std::vector<fs::path> files;
  if (!fs::is_directory(test::CorpusDir() / sub)) return files;
  for (const auto& entry : fs::directory_iterator(test::CorpusDir() / sub))
    if (entry.is_regular_file() && entry.path().extension() == std::string(".") + sub)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MetafileCorpus, EveryFileLoadsAndDraws) {
  PINCHPIC_REQUIRE_CORPUS("wmf");
  PINCHPIC_REQUIRE_CORPUS("emf");
  InstallMetafilePlayer();
  int loaded = 0;
  for (const char* sub : {"wmf", "emf"}) {
    for (const auto& path : CorpusFiles(sub)) {
      SCOPED_TRACE(path.filename().string());
      // Collects the warnings raised while the file loads and draws; any warning at all fails the
      // test below.
      WarningCollector warnings;
      TMetafile metafile;
      TMemoryStream in(test::ReadFileBytes(path));
      ASSERT_NO_THROW(metafile.LoadFromStream(in));
      EXPECT_GT(metafile.Width(), 0);
      EXPECT_GT(metafile.Height(), 0);
      EXPECT_FALSE(metafile.Incomplete()) << metafile.IncompleteReason();
      for (const auto& w : warnings.Warnings()) ADD_FAILURE() << "warning: " << w;
      TBitmap played;
      played.SetSize(metafile.Width(), metafile.Height());
      played.Canvas().Draw(0, 0, metafile);
      const auto rgb = test::ToRgb(played);
      std::size_t inked = 0;
      // Counts pixels that are not pure white; more than one percent of the picture must be drawn
      // on.
      for (auto p : rgb.pixels) inked += p != 0xFFFFFF;
      EXPECT_GT(inked, rgb.pixels.size() / 100) << "hardly anything drawn";
      ++loaded;
    }
  }
  // The combined number of .wmf and .emf files in the corpus, so adding or removing a file means
  // changing this count.
  EXPECT_EQ(loaded, 27);
}

// Thresholds sit a little above what the player reaches: a regression in
// geometry, colours or text shows up as a jump in either figure.
struct Reference {
  const char* sub;
  const char* file;
  const char* reference;
  double maxMean, maxShare;
};

TEST(MetafileCorpus, MatchesReferenceRenderings) {
  PINCHPIC_REQUIRE_CORPUS("wmf");
  PINCHPIC_REQUIRE_TOOL("convert");
  const Reference references[] = {
      {"wmf", "clock.wmf", "expected/clock.gif", 3.6, 0.046},
      {"wmf", "wizard.wmf", "expected/wizard.gif", 4.5, 0.055},
      {"wmf", "drawing.wmf", "expected/drawing_wmf_ref.png", 6.9, 0.066},
      {"emf", "drawing.emf", "expected/drawing_emf_ref.png", 0.3, 0.004},
  };
  for (const auto& r : references) {
    SCOPED_TRACE(r.file);
    const fs::path dir = test::CorpusDir() / r.sub;
    // A reference missing from the corpus skips that file instead of failing the test.
    if (!fs::exists(dir / r.reference)) continue;
    test::Rgb expected;
    ASSERT_TRUE(test::ReadWithImageMagick(dir / r.reference, expected));
    MetafileRenderOptions options;
    // Rendering at the reference's own size lets the comparison match pixels one to one.
    options.width = expected.width;
    options.height = expected.height;
    auto picture = RenderMetafile(test::ReadFileBytes(dir / r.file), options);
    const auto d = test::Compare(test::ToRgb(*picture), expected);
    // share is a fraction, printed here as a percentage; the limits in the table are fractions
    // too.
    std::printf("%-12s vs reference: mean difference %.2f, pixels off by more than 32: %.2f%%\n",
                r.file, d.mean, 100 * d.share);
    EXPECT_LE(d.mean, r.maxMean);
    EXPECT_LE(d.share, r.maxShare);
  }
}

// libwmf draws at 72 dpi and, like this player, fits the drawing to the
// picture. The large figures come from its different framing of files whose
// drawing (text included) reaches beyond its box, and from its fonts.
TEST(MetafileCorpus, AgreesWithLibwmf) {
  PINCHPIC_REQUIRE_CORPUS("wmf");
  PINCHPIC_REQUIRE_TOOL("wmf2gd");
  PINCHPIC_REQUIRE_TOOL("convert");
  // For each file, the largest mean difference and the largest share of pixels off by more than 32
  // that are allowed.
  const std::pair<const char*, std::pair<double, double>> limits[] = {
      {"2doorvan.wmf", {27, 0.25}}, {"ant.wmf", {10, 0.15}},      {"arrow01.wmf", {4.2, 0.042}},
      {"clock.wmf", {3.9, 0.05}},   {"drawing.wmf", {5.1, 0.06}}, {"formula1.wmf", {26, 0.21}},
      {"fulltest.wmf", {31, 0.18}}, {"sample.wmf", {7.2, 0.08}},  {"text.wmf", {34, 0.23}},
      {"wizard.wmf", {5, 0.052}},
  };
  test::TempDir temp;
  for (const auto& [file, limit] : limits) {
    SCOPED_TRACE(file);
    const fs::path source = test::CorpusDir() / "wmf" / file;
    const fs::path png = temp / (std::string(file) + ".png");
    // wmf2gd writes the PNG into the temporary folder, with its output silenced. The paths are
    // single-quoted for the shell, and a nonzero exit status fails the file.
    ASSERT_EQ(test::RunCommand("wmf2gd -t png -o '" + png.string() + "' '" + source.string() +
                               "' >/dev/null 2>&1"),
              0);
    test::Rgb theirs;
    ASSERT_TRUE(test::ReadWithImageMagick(png, theirs));
    MetafileRenderOptions options;
    options.width = theirs.width;
    options.height = theirs.height;
    auto ours = RenderMetafile(test::ReadFileBytes(source), options);
    const auto d = test::Compare(test::ToRgb(*ours), theirs);
    std::printf("%-13s vs wmf2gd: mean difference %.2f, pixels off by more than 32: %.2f%%\n", file,
                d.mean, 100 * d.share);
    EXPECT_LE(d.mean, limit.first);
    EXPECT_LE(d.share, limit.second);
  }
}

}  // namespace
}  // namespace pinchpic
