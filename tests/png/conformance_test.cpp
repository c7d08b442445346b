// The PNG conformance suite (PngSuite) in the shared corpus and our own fixtures:
// every valid file, loaded and assigned to a working bitmap as the pipeline does,
// must give exactly the pixels of Pillow's decoding under the same rules
// (reference_render.py); every invalid file of the suite ("x..." names) must fail
// with its error kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <typeindex>

#include "common/test_support.h"
#include "png/png_errors.h"
#include "png_test_util.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using pngtest::Bytes;

fs::path SuiteDir() {
  return test::CorpusDir() / "png";
}

fs::path FixtureDir() {
  return test::DataDir() / "png";
}

// Stems of the .png files of a folder, sorted; with or without the "x" of invalid files.
std::vector<std::string> PngStems(const fs::path& dir, bool invalid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    if ((name[0] == 'x') == invalid) names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SuiteFiles(bool invalid) {
  return PngStems(SuiteDir(), invalid);
}

// Every valid file: suite files by stem, fixtures as "fixture_" + stem.
std::vector<std::string> ValidFiles() {
  std::vector<std::string> names = SuiteFiles(false);
  for (const std::string& stem : PngStems(FixtureDir(), false)) names.push_back("fixture_" + stem);
  return names;
}

fs::path PathOf(const std::string& name) {
  const std::string prefix = "fixture_";
  if (name.rfind(prefix, 0) == 0) return FixtureDir() / (name.substr(prefix.size()) + ".png");
  return SuiteDir() / (name + ".png");
}

// The reference renderings are kept in the build tree: a rendering is used while it
// is newer than its file and the script. Stale ones are made again all at once,
// in a private folder and then renamed into place, so parallel test processes
// never see half-written files.
fs::path ReferenceCache() {
  return fs::path(PINCHPIC_PNG_REFERENCE_CACHE);
}

bool Fresh(const fs::path& rendering, const fs::path& source, const fs::path& script) {
  std::error_code ec;
  const auto made = fs::last_write_time(rendering, ec);
  if (ec) return false;
  return made >= fs::last_write_time(source, ec) && made >= fs::last_write_time(script, ec);
}

// The reference rendering of a file, or an empty path when Pillow is missing.
fs::path ReferenceRendering(const std::string& name) {
  const fs::path script = fs::path(PINCHPIC_PNG_TEST_DIR) / "reference_render.py";
  const fs::path wanted = ReferenceCache() / (PathOf(name).stem().string() + ".rgb");
  if (Fresh(wanted, PathOf(name), script)) return wanted;
  const std::string python = test::PythonWithPil();
  if (python.empty()) return {};
  fs::create_directories(ReferenceCache());
  const fs::path scratch = ReferenceCache() / ("scratch-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  std::vector<fs::path> stale;
  for (const std::string& other : ValidFiles()) {
    const fs::path rendering = ReferenceCache() / (PathOf(other).stem().string() + ".rgb");
    if (!Fresh(rendering, PathOf(other), script)) stale.push_back(PathOf(other));
  }
  std::string command = python;
  command.append(" ").append(pngtest::ShellQuote(script.string()));
  command.append(" ").append(pngtest::ShellQuote(scratch.string()));
  for (const fs::path& path : stale) command.append(" ").append(pngtest::ShellQuote(path.string()));
  if (test::RunCommand(command) != 0) ADD_FAILURE() << "reference_render.py failed";
  for (const auto& entry : fs::directory_iterator(scratch))
    fs::rename(entry.path(), ReferenceCache() / entry.path().filename());
  fs::remove_all(scratch);
  return wanted;
}

class ValidSuiteFile : public testing::TestWithParam<std::string> {};

TEST_P(ValidSuiteFile, MatchesReferenceDecoder) {
  const fs::path reference = ReferenceRendering(GetParam());
  if (reference.empty()) GTEST_SKIP() << "Pillow is not installed";
  const Bytes expected = test::ReadFileBytes(reference);
  ASSERT_GE(expected.size(), 8u);
  const int width = expected[0] << 24 | expected[1] << 16 | expected[2] << 8 | expected[3];
  const int height = expected[4] << 24 | expected[5] << 16 | expected[6] << 8 | expected[7];

  TPNGObject png;
  png.LoadFromFile(PathOf(GetParam()).string());
  const auto bitmap = pngtest::WorkingBitmap(png);
  ASSERT_EQ(bitmap->Width(), width);
  ASSERT_EQ(bitmap->Height(), height);
  const std::vector<TColor> pixels = pngtest::Pixels(*bitmap);
  int mismatches = 0;
  for (std::size_t i = 0; i < pixels.size() && mismatches < 5; ++i) {
    const TColor want = RGB(expected[8 + 3 * i], expected[9 + 3 * i], expected[10 + 3 * i]);
    if (pixels[i] != want) {
      ++mismatches;
      ADD_FAILURE() << "pixel (" << i % width << ", " << i / width << "): got 0x" << std::hex
                    << pixels[i] << ", reference 0x" << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, ValidSuiteFile, testing::ValuesIn(ValidFiles()),
                         [](const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ValidSuiteFile);

struct InvalidCase {
  const char* name;
  std::type_index error;
};

// What each corrupted file of the suite gets wrong, and the error it must give.
const InvalidCase kInvalidFiles[] = {
    {"xc1n0g08", typeid(EPngInvalidIHDR)},        // colour type 1
    {"xc9n2c08", typeid(EPngInvalidIHDR)},        // colour type 9
    {"xcrn0g04", typeid(EPNGInvalidFileHeader)},  // signature with added CR bytes
    {"xcsn0g01", typeid(EPngInvalidCRC)},         // IDAT checksum
    {"xd0n2c08", typeid(EPngInvalidIHDR)},        // bit depth 0
    {"xd3n2c08", typeid(EPngInvalidIHDR)},        // bit depth 3
    {"xd9n2c08", typeid(EPngInvalidIHDR)},        // bit depth 99
    {"xdtn0g01", typeid(EPNGNoImageData)},        // no IDAT
    {"xhdn0g08", typeid(EPngInvalidCRC)},         // IHDR checksum
    {"xlfn0g04", typeid(EPNGInvalidFileHeader)},  // signature with added LF bytes
    {"xs1n0g01", typeid(EPNGInvalidFileHeader)},  // signature bytes changed
    {"xs2n0g01", typeid(EPNGInvalidFileHeader)}, {"xs4n0g01", typeid(EPNGInvalidFileHeader)},
    {"xs7n0g01", typeid(EPNGInvalidFileHeader)},
};

TEST(PngSuiteInvalid, EveryCorruptFileFailsWithItsErrorKind) {
  PINCHPIC_REQUIRE_CORPUS("png");
  // Each file of the suite is listed above, so a new one is not silently ignored.
  const std::vector<std::string> present = SuiteFiles(true);
  EXPECT_EQ(present.size(), std::size(kInvalidFiles));
  for (const InvalidCase& c : kInvalidFiles) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(std::find(present.begin(), present.end(), c.name), present.end());
    TPNGObject png;
    try {
      png.LoadFromFile((SuiteDir() / (std::string(c.name) + ".png")).string());
      ADD_FAILURE() << "loaded without error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::type_index(typeid(e)), c.error) << e.Message();
    }
  }
}

}  // namespace
}  // namespace pinchpic
