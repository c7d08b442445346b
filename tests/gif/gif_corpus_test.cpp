// Every GIF of the shared corpus: what the load road gives (the first frame on
// the logical screen, transparency not applied) against Pillow and against the
// renderings that came with the conformance suite.
#include <fstream>
#include <map>
#include <sstream>

#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

namespace fs = std::filesystem;

// Files whose load fails on purpose, with the error.
const std::map<std::string, std::string>& ExpectedErrors() {
  static const std::map<std::string, std::string> errors = {
      // An extension label no registry knows.
      {"unknown-extension.gif", "Unknown extension type"},
      // The descriptor announces a local colour table; the file ends instead.
      {"image-zero-height.gif", "Premature end of data"},
      {"image-zero-size.gif", "Premature end of data"},
  };
  return errors;
}

// Files where Pillow's rules and ours differ, and why.
const std::map<std::string, std::string>& RulesDiffer() {
  static const std::map<std::string, std::string> differs = {
      // Minimum code size 11: we read sizes above 8 as 8, Pillow takes 11.
      {"max-codes.gif", "minimum code size above 8"},
      // Index 2 past a two-entry table: black for us, a grey for Pillow.
      {"invalid-colors.gif", "index past the colour table"},
  };
  return differs;
}

// Files where the suite's reading differs from ours, and why.
const std::map<std::string, std::string>& SuiteDiffers() {
  static const std::map<std::string, std::string> differs = {
      // The suite merges images without a delay into one frame; we show the first image.
      {"images-overlap.gif", "later images merged into frame 0"},
      {"dispose-restore-previous.gif", "later images merged into frame 0"},
      // The suite keeps the declared screen; ours grows to cover every frame.
      {"image-outside-bg.gif", "screen grows to cover the frame"},
      {"image-overlap-bg.gif", "screen grows to cover the frame"},
  };
  return differs;
}

struct Composite {
  int width = 0, height = 0;
  TRect frame;
  std::vector<TColor> pixels;
};

// Pillow's first frames of many files in one run: per file, the screen size,
// the frame rectangle and the RGB of the whole screen. Files Pillow cannot read
// are left out.
std::map<std::string, Composite> PillowComposites(const std::vector<fs::path>& files) {
  TempDir dir;
  const std::string script =
      "import sys, os\nfrom PIL import Image\nout = sys.argv[1]\n"
      "for f in sys.argv[2:]:\n"
      "  try:\n"
      "    im = Image.open(f)\n    im.load()\n"
      "    x0, y0, x1, y1 = im.dispose_extent\n"
      "    n = os.path.basename(f)\n"
      "    open(os.path.join(out, n + \".rgb\"), \"wb\").write(im.convert(\"RGB\").tobytes())\n"
      "    print(n, im.size[0], im.size[1], x0, y0, x1, y1)\n"
      "  except Exception:\n    pass\n";
  std::string command = PythonWithPil() + " -c '" + script + "' '" + dir.path().string() + "'";
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  std::string text;
  RunCommand(command + " 2>/dev/null", &text);
  std::map<std::string, Composite> out;
  std::istringstream in(text);
  std::string name;
  Composite c;
  while (in >> name >> c.width >> c.height >> c.frame.left >> c.frame.top >> c.frame.right >>
         c.frame.bottom) {
    const Bytes bytes = ReadFileBytes(dir / (name + ".rgb"));
    c.pixels.clear();
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
      c.pixels.push_back(RGB(bytes[i], bytes[i + 1], bytes[i + 2]));
    if (c.pixels.size() == static_cast<std::size_t>(c.width) * c.height) out[name] = c;
  }
  return out;
}

struct Loaded {
  std::string error;
  std::vector<std::string> warnings;
  Composite composite;
  bool hasComposite = false;
};

Loaded LoadWithUs(const fs::path& file) {
  Loaded out;
  WarnedGIF w;
  out.error = ErrorOf([&] {
    w.Load(ReadFileBytes(file));
    TBitmap bitmap;
    bitmap.Assign(&w.gif);
    if (bitmap.Empty()) return;
    out.hasComposite = true;
    out.composite.width = bitmap.Width();
    out.composite.height = bitmap.Height();
    out.composite.frame = w.gif.Frame(0)->BoundsRect();
    out.composite.pixels.resize(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
      bitmap.ReadRowColors(
          y, out.composite.pixels.data() + static_cast<std::size_t>(y) * bitmap.Width());
  });
  out.warnings = w.warnings;
  return out;
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(CorpusDir() / "gif"))
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GIFCorpus, EveryFileLoadsOrFailsWithItsError) {
  PINCHPIC_REQUIRE_CORPUS("gif");
  int loaded = 0;
  for (const fs::path& file : CorpusFiles()) {
    const std::string name = file.filename().string();
    const Loaded us = LoadWithUs(file);
    const auto expected = ExpectedErrors().find(name);
    EXPECT_EQ(us.error, expected == ExpectedErrors().end() ? "" : expected->second) << name;
    if (us.hasComposite) ++loaded;
  }
  RecordProperty("pictures", loaded);
  EXPECT_GT(loaded, 80);
}

TEST(GIFCorpus, CompositeMatchesPillowInsideTheFirstFrame) {
  PINCHPIC_REQUIRE_CORPUS("gif");
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  int compared = 0;
  const std::map<std::string, Composite> references = PillowComposites(CorpusFiles());
  for (const fs::path& file : CorpusFiles()) {
    const std::string name = file.filename().string();
    if (RulesDiffer().count(name) || ExpectedErrors().count(name)) continue;
    const auto found = references.find(name);
    if (found == references.end()) continue;  // Pillow cannot read it
    const Composite& reference = found->second;
    const Loaded us = LoadWithUs(file);
    if (!us.hasComposite) {
      ADD_FAILURE() << name << ": Pillow reads it, we give no picture (" << us.error << ")";
      continue;
    }
    EXPECT_EQ(us.composite.width, reference.width) << name;
    EXPECT_EQ(us.composite.height, reference.height) << name;
    EXPECT_EQ(us.composite.frame, reference.frame) << name;
    if (us.composite.width != reference.width || us.composite.height != reference.height) continue;
    int mismatches = 0;
    for (int y = reference.frame.top; y < reference.frame.bottom; ++y)
      for (int x = reference.frame.left; x < reference.frame.right; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * reference.width + x;
        if (us.composite.pixels[i] != reference.pixels[i] && mismatches++ < 3)
          ADD_FAILURE() << name << " at " << x << "," << y << ": " << std::hex
                        << us.composite.pixels[i] << " vs Pillow " << reference.pixels[i];
      }
    // Outside the first frame the composite is white.
    for (int y = 0; y < us.composite.height; ++y)
      for (int x = 0; x < us.composite.width; ++x)
        if (x < us.composite.frame.left || x >= us.composite.frame.right ||
            y < us.composite.frame.top || y >= us.composite.frame.bottom) {
          ASSERT_EQ(us.composite.pixels[static_cast<std::size_t>(y) * us.composite.width + x],
                    clWhite)
              << name;
        }
    ++compared;
  }
  RecordProperty("compared", compared);
  EXPECT_GT(compared, 80);
}

// The suite's own expectation: frame 0 as RGBA (alpha 0 where transparent or
// uncovered). Opaque pixels inside our first frame must match.
TEST(GIFCorpus, CompositeMatchesTheSuiteRenderings) {
  PINCHPIC_REQUIRE_CORPUS("gif");
  const fs::path expected = CorpusDir() / "gif" / "expected";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(expected)) {
    if (entry.path().extension() != ".conf") continue;
    std::ifstream conf(entry.path());
    std::string line, input, pixels;
    int width = 0, height = 0;
    bool inFrame0 = false;
    while (std::getline(conf, line)) {
      if (line.rfind("input = ", 0) == 0) input = line.substr(8);
      if (line.rfind("width = ", 0) == 0) width = std::stoi(line.substr(8));
      if (line.rfind("height = ", 0) == 0) height = std::stoi(line.substr(9));
      if (!line.empty() && line[0] == '[') inFrame0 = line == "[frame0]";
      if (inFrame0 && line.rfind("pixels = ", 0) == 0) pixels = line.substr(9);
    }
    if (pixels.empty() || input.empty()) continue;
    const Loaded us = LoadWithUs(CorpusDir() / "gif" / input);
    if (ExpectedErrors().count(input) || RulesDiffer().count(input) || SuiteDiffers().count(input))
      continue;
    const Bytes rgba = ReadFileBytes(expected / pixels);
    ASSERT_EQ(rgba.size(), 4u * width * height) << input;
    bool anyOpaque = false;
    for (std::size_t i = 3; i < rgba.size(); i += 4) anyOpaque = anyOpaque || rgba[i] == 255;
    if (!us.hasComposite) {
      // Fine when the suite expects nothing visible either (a frame without data).
      EXPECT_FALSE(anyOpaque) << input << ": no picture (" << us.error << ")";
      continue;
    }
    if (us.composite.width != width || us.composite.height != height) {
      ADD_FAILURE() << input << ": " << us.composite.width << " x " << us.composite.height;
      continue;
    }
    int mismatches = 0;
    const TRect f = us.composite.frame;
    for (int y = f.top; y < f.bottom && y < height; ++y)
      for (int x = f.left; x < f.right && x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (rgba[4 * i + 3] != 255) continue;
        const TColor want = RGB(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
        if (us.composite.pixels[i] != want && mismatches++ < 3)
          ADD_FAILURE() << input << " at " << x << "," << y << ": " << std::hex
                        << us.composite.pixels[i] << " vs " << want;
      }
    ++compared;
  }
  RecordProperty("compared", compared);
  EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace pinchpic::test
