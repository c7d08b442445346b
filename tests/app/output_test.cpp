// Output naming and saving: names that never replace a file, the writers by
// extension, failure handling, and the viewer hand-off.
#include "app/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/desktop/viewer.h"
#include "app/services.h"
#include "common/test_support.h"
#include "formats/format_table.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// Records what the output code asks of the program: each viewer request and each error or warning
// text, in order; clipboard, settings and quit do nothing.
class RecordingServices : public PipelineServices {
 public:
  void CopyToClipboard(TBitmap&) override {}
  void OpenViewer(const std::string& path) override { viewed.push_back(path); }
  void ReportError(const std::string& message) override { errors.push_back(message); }
  // Warnings go into the same list as errors, so a test expecting no errors expects no warnings
  // either.
  void ReportWarning(const std::string& message) override { errors.push_back(message); }
  void SaveSettings() override {}
  void RequestQuit() override {}

  std::vector<std::string> viewed, errors;
};

// Builds a picture whose colour changes with every pixel, so a writer that swaps channels or rows
// cannot match; channels wrap to a byte, e.g. x = 39 gives red 273, stored as 17.
std::unique_ptr<TBitmap> Pattern(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap->SetPixel(x, y,
                       RGB(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                           static_cast<std::uint8_t>(255 - x - y)));
  return bitmap;
}

// Reads pixels row by row, top to bottom, as R, G, B bytes: the layout of ImageMagick's rgb:
// output and Pillow's tobytes for an RGB picture, so the vectors compare directly.
std::vector<std::uint8_t> RgbOf(TBitmap& bitmap) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor c = bitmap.GetPixel(x, y);
      out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  return out;
}

// Creates or overwrites a file holding text; used both to take a name and to leave recognisable
// content.
void Touch(const fs::path& path, const std::string& text = "x") {
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const fs::path& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Single-quotes a path for the shell commands below.
std::string Q(const fs::path& p) {
  return std::string("'").append(p.string()).append("'");
}

// Only the part after the last dot of the last path part is dropped: dots in folder names stay, a
// trailing slash or a leading-dot name gives "", and backslashes are not treated as separators.
TEST(FileBaseName, DropsFolderAndExtensionOnly) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/pics/cat.png", "cat"},
      {"/my.pics/cat", "cat"},
      {"cat.gif", "cat"},
      {"/a/b.c.d", "b.c"},
      {"/a/b/", ""},
      {"noext", "noext"},
      {"/a/.hidden", ""},
      {"C:\\pics\\cat.png", "C:\\pics\\cat"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileBaseName(c.path), c.base) << c.path;
}

// Each test gets a fresh temporary folder; P gives the full path of a name inside it.
class OutputFolder : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return (m_dir / name).string(); }
  test::TempDir m_dir;
  RecordingServices m_services;
};

TEST_F(OutputFolder, CounterOnlyWhenNeeded) {
  EXPECT_EQ(UniqueOutputName(P("cat.png"), ".jpg"), P("cat.jpg"));
  Touch(m_dir / "cat.jpg");
  // The source's own type: the first candidate is the source itself.
  EXPECT_EQ(UniqueOutputName(P("cat.jpg"), ".jpg"), P("cat[1].jpg"));
  Touch(m_dir / "cat[1].jpg");
  EXPECT_EQ(UniqueOutputName(P("cat.jpg"), ".jpg"), P("cat[2].jpg"));
  // Counters are per extension: cat.png is free even though cat.jpg and cat[1].jpg exist.
  EXPECT_EQ(UniqueOutputName(P("cat.jpg"), ".png"), P("cat.png"));

  fs::create_directory(m_dir / "my.pics");
  // The dot in the folder name is not taken for an extension, so "cat" simply gains ".bmp".
  EXPECT_EQ(UniqueOutputName(P("my.pics/cat"), ".bmp"), P("my.pics/cat.bmp"));
}

TEST_F(OutputFolder, SourceWithoutFolderStaysInTheCurrentFolder) {
  const fs::path previous = fs::current_path();
  // The working folder is process-wide, so it is restored before the check; the result stays
  // relative, without a "./" prefix.
  fs::current_path(m_dir.path());
  Touch(m_dir / "cat.jpg");
  const std::string name = UniqueOutputName("cat.gif", ".jpg");
  fs::current_path(previous);
  EXPECT_EQ(name, "cat[1].jpg");
}

// A folder (or a dangling link) is no file, so the name is offered; creating the
// file then finds the name taken and moves on to the next counter.
TEST_F(OutputFolder, NamesTakenByOtherEntriesMoveToTheNextCounter) {
  // A folder and a link to a missing target take the two names; UniqueOutputName sees neither as a
  // file, but SaveGraphic must write neither into nor through them.
  fs::create_directory(m_dir / "cat.jpg");
  fs::create_symlink(m_dir / "nowhere", m_dir / "dog.jpg");
  auto copy = Pattern(4, 3);
  for (const char* source : {"cat.png", "dog.png"}) {
    SCOPED_TRACE(source);
    const std::string offered = UniqueOutputName(P(source), ".jpg");
    EXPECT_EQ(offered, P(std::string(source).substr(0, 3) + ".jpg"));
    // SaveGraphic returns the name it actually wrote, which may differ from the one it was given.
    const std::string written = SaveGraphic(*copy, offered, false, m_services);
    EXPECT_EQ(written, P(std::string(source).substr(0, 3) + "[1].jpg"));
    EXPECT_TRUE(fs::is_regular_file(written));
  }
  // The link points at "nowhere"; a write that followed the link would have created that file.
  EXPECT_FALSE(fs::exists(m_dir / "nowhere")) << "written through a link";
  EXPECT_TRUE(m_services.errors.empty());
}

// A file that appears between naming and writing is never replaced.
TEST_F(OutputFolder, FileAppearingMeanwhileIsKept) {
  auto copy = Pattern(4, 3);
  // The offered name is taken in between, as another process might take it, and so is the next
  // counter; SaveGraphic then moves on to cat[2].bmp.
  const std::string offered = UniqueOutputName(P("cat.png"), ".bmp");
  Touch(offered, "someone else's");
  Touch(m_dir / "cat[1].bmp", "and another");
  const std::string written = SaveGraphic(*copy, offered, true, m_services);
  EXPECT_EQ(written, P("cat[2].bmp"));
  EXPECT_EQ(ReadText(offered), "someone else's");
  // The viewer gets the name actually written, not the one offered.
  EXPECT_EQ(m_services.viewed, std::vector<std::string>{written});
}

TEST_F(OutputFolder, SourceIsNeverWritten) {
  auto copy = Pattern(6, 5);
  Touch(m_dir / "cat.bmp", "the source");
  // Naming with the source's own extension skips the source's name, so the copy lands at
  // cat[1].bmp.
  const std::string written =
      SaveGraphic(*copy, UniqueOutputName(P("cat.bmp"), ".bmp"), false, m_services);
  EXPECT_EQ(written, P("cat[1].bmp"));
  const auto source = test::ReadFileBytes(m_dir / "cat.bmp");
  EXPECT_EQ(std::string(source.begin(), source.end()), "the source");
}

TEST_F(OutputFolder, BmpCopyReadsBackExactlyInReferenceDecoders) {
  auto copy = Pattern(13, 7);  // odd width: rows are padded
  const std::string written = SaveGraphic(*copy, P("cat.bmp"), false, m_services);
  ASSERT_EQ(written, P("cat.bmp"));
  const auto expected = RgbOf(*copy);
  // Each reference decoder runs only when it is installed; with neither, only the save itself is
  // checked.
  if (test::HaveTool("convert")) {
    std::string rgb;
    // -depth 8 rgb:- writes raw 8-bit RGB triplets row by row to standard output, which out
    // captures.
    ASSERT_EQ(test::RunCommand("convert " + Q(written) + " -depth 8 rgb:-", &rgb), 0);
    EXPECT_TRUE(std::vector<std::uint8_t>(rgb.begin(), rgb.end()) == expected) << "ImageMagick";
  }
  if (!test::PythonWithPil().empty()) {
    std::string rgb;
    // The script also asserts that the file opens in RGB mode, so a palette or alpha form fails
    // the command.
    ASSERT_EQ(
        test::RunCommand(
            test::PythonWithPil() + " -c \"import sys; from PIL import Image; im = Image.open('" +
                written + "'); assert im.mode == 'RGB'; sys.stdout.buffer.write(im.tobytes())\"",
            &rgb),
        0);
    EXPECT_TRUE(std::vector<std::uint8_t>(rgb.begin(), rgb.end()) == expected) << "Pillow";
  }
}

// Frame (SOF) markers of a JPEG file: marker byte and component count.
std::vector<std::pair<int, int>> FrameMarkers(const std::vector<std::uint8_t>& jpeg) {
  // Walks marker segments from just after the start-of-image marker; each is FF, a marker byte and
  // a big-endian length that counts itself, so a segment of length 16 at i = 2 moves i to 20.
  std::vector<std::pair<int, int>> frames;
  std::size_t i = 2;
  // Stops at the first byte that is not FF or when fewer than 4 bytes remain.
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const int marker = jpeg[i + 1];
    const std::size_t length = static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
    // C4, C8 and CC in this range are not frames; the component count lies 9 bytes after the FF: 2
    // marker bytes, 2 length, 1 precision, 2 height, 2 width.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      frames.emplace_back(marker, jpeg[i + 9]);
    if (marker == 0xDA) break;  // scan data follows
    i += 2 + length;
  }
  return frames;
}

TEST_F(OutputFolder, JpegCopyIsBaselineQuality75WithThreeComponents) {
  auto copy = Pattern(40, 30);
  const std::string written = SaveGraphic(*copy, P("cat.jpg"), false, m_services);
  ASSERT_EQ(written, P("cat.jpg"));
  // C0 is a baseline sequential frame: exactly one frame with 3 components, so the copy is neither
  // progressive nor greyscale.
  EXPECT_EQ(FrameMarkers(test::ReadFileBytes(written)),
            (std::vector<std::pair<int, int>>{{0xC0, 3}}));
  if (test::HaveTool("djpeg")) {
    EXPECT_EQ(test::RunCommand("djpeg -outfile /dev/null " + Q(written)), 0);
  }
  if (test::HaveTool("identify")) {
    std::string quality;
    // identify's %Q is the quality estimated from the file's quantisation tables.
    ASSERT_EQ(test::RunCommand("identify -format '%Q %w %h' " + Q(written), &quality), 0);
    EXPECT_EQ(quality, "75 40 30");
  }
}

// The copy is written as a metafile, read back and played into a bitmap of the same size; every
// pixel must return unchanged.
TEST_F(OutputFolder, EmfCopyLoadsBackToTheSamePixels) {
  auto copy = Pattern(9, 4);
  const std::string written = SaveGraphic(*copy, P("cat.emf"), false, m_services);
  ASSERT_EQ(written, P("cat.emf"));
  TMetafile metafile;
  metafile.LoadFromFile(written);
  ASSERT_EQ(metafile.Width(), 9);
  ASSERT_EQ(metafile.Height(), 4);
  TBitmap played;
  played.SetSize(9, 4);
  played.Canvas().Draw(0, 0, metafile);
  EXPECT_EQ(RgbOf(played), RgbOf(*copy));
}

// Every failure is shown through the reporter; nothing is left behind and the
// viewer is not started.
TEST_F(OutputFolder, FailuresAreReportedAndLeaveNoFile) {
  auto small = Pattern(4, 3);
  // Its width is above the 65500 limit named in the expected message, so the JPEG writer itself
  // refuses it.
  auto tooWide = Pattern(70000, 1);  // beyond what a JPEG can hold
  const struct {
    const char* what;
    TBitmap* copy;
    std::string path;
    std::string messageStart;  // every message names the file
  } cases[] = {
      {"missing folder", small.get(), P("no/such/cat.jpg"),
       "Cannot create file \"" + P("no/such/cat.jpg") + "\". No such file"},
      {"writer error", tooWide.get(), P("wide.jpg"),
       "Cannot save \"" + P("wide.jpg") + "\": maximum supported image dimension is 65500 pixels"},
      {"no writer", small.get(), P("cat.xyz"),
       "Cannot save \"" + P("cat.xyz") + "\": Pinchpic has no writer for \".xyz\" files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingServices services;
    // "" is the failure result; even with viewing asked for, each case reports exactly one message
    // and never starts the viewer.
    EXPECT_EQ(SaveGraphic(*c.copy, c.path, true, services), "");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].rfind(c.messageStart, 0), 0u) << services.errors[0];
    EXPECT_TRUE(services.viewed.empty());
  }
  // No partial wide.jpg, no cat.xyz and nothing from the missing folder stay behind.
  EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(OutputFolder, ViewerOpensOnlyWhenAsked) {
  auto copy = Pattern(4, 3);
  // The third argument alone decides whether the viewer is asked for.
  EXPECT_NE(SaveGraphic(*copy, P("a.bmp"), false, m_services), "");
  EXPECT_TRUE(m_services.viewed.empty());
  const std::string written = SaveGraphic(*copy, P("b.bmp"), true, m_services);
  EXPECT_EQ(m_services.viewed, std::vector<std::string>{written});
}

// Icons whose entries are PNG-compressed load through the registry's PNG class,
// which only the program's registry holds; over white they match Pillow's rendering.
TEST(IconThroughPngCodec, PngEntriesMatchPillowOverWhite) {
  PINCHPIC_REQUIRE_CORPUS("ico");
  PINCHPIC_REQUIRE_PIL();
  // The registry is filled first; the PNG entries can decode only when a PNG class is registered,
  // which the next line makes sure of.
  RegisterAllFormats();
  if (GetFileFormats().FindExt("png") == nullptr) GTEST_SKIP() << "no PNG class is registered";
  test::TempDir tmp;
  for (const char* name :
       {"png-32bpp-alpha.ico", "png_rgb8.ico", "png_l8.ico", "hopper_draw.ico"}) {
    SCOPED_TRACE(name);
    const fs::path source = test::CorpusDir() / "ico" / name;
    std::string reference;
    ASSERT_EQ(test::RunCommand(test::PythonWithPil() +
                                   " -c \"import sys; from PIL import Image; im = "
                                   "Image.open(sys.argv[1]).convert('RGBA'); "
                                   "bg = Image.new('RGBA', im.size, (255, 255, 255, 255)); "
                                   "sys.stdout.buffer.write(Image.alpha_composite(bg, "
                                   "im).convert('RGB').tobytes())\" '" +
                                   source.string() + "'",
                               &reference),
              0);
    TIcon icon;
    icon.LoadFromFile(source.string());
    TBitmap bitmap;
    // The icon is drawn onto a new bitmap of its own size, to be compared with Pillow's
    // compositing over opaque white.
    bitmap.SetSize(icon.Width(), icon.Height());
    bitmap.Canvas().Draw(0, 0, icon);
    const auto ours = RgbOf(bitmap);
    ASSERT_EQ(ours.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(ours[i] - static_cast<std::uint8_t>(reference[i])));
    EXPECT_LE(worst, 1);  // alpha blending may round the other way
  }
}

// Polls for a file a detached process writes.
bool WaitForFile(const fs::path& path) {
  // Up to 100 tries 50 ms apart, about 5 seconds for the detached process.
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// xdg-open gets the path as one argument, byte for byte, made absolute, in a
// session of its own with its output on /dev/null (so nobody waits for it).
TEST(Viewer, StartsXdgOpenDetachedWithThePathAsOneArgument) {
  test::TempDir dir;
  fs::create_directory(dir / "bin");
  const fs::path log = dir / "log";
  // A script named xdg-open, found first through PATH, records its session id (field 6 of
  // /proc/$$/stat), where its standard output points, its working folder, and its argument count
  // with the first argument; the log is written under a temporary name and moved, so it is never
  // read half written.
  Touch(dir / "bin/xdg-open",
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "cut -d' ' -f6 /proc/$$/stat > \"$PINCHPIC_VIEWER_LOG.sid\"\n"
        "out=$(readlink /proc/$$/fd/1)\n"
        "printf '%s\\n' \"$out\" > \"$PINCHPIC_VIEWER_LOG.out\"\n"
        "pwd > \"$PINCHPIC_VIEWER_LOG.cwd\"\n"
        "printf '%s|%s' \"$#\" \"$1\" > \"$PINCHPIC_VIEWER_LOG.tmp\"\n"
        "mv \"$PINCHPIC_VIEWER_LOG.tmp\" \"$PINCHPIC_VIEWER_LOG\"\n");
  // owner_all makes the script executable for the current user.
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  // Quotes, $, backquotes, parentheses and a newline followed by a dash would all change the
  // argument if a shell re-parsed it or it were read as an option.
  const std::string name = "it's a \"test\" $x `y` (1)\n-new line.jpg";
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path oldCwd = fs::current_path();
  // PATH and the working folder are process-wide, so they are changed only around the call and
  // restored before any check.
  setenv("PATH", (dir / "bin").c_str(), 1);
  setenv("PINCHPIC_VIEWER_LOG", log.c_str(), 1);
  fs::current_path(dir.path());
  OpenInViewer(name);  // relative: made absolute
  fs::current_path(oldCwd);
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("PINCHPIC_VIEWER_LOG");

  ASSERT_TRUE(WaitForFile(log));
  // "1|" followed by the path: exactly one argument, the working folder joined with the name.
  EXPECT_EQ(ReadText(log), "1|" + (dir / name).string());
  EXPECT_EQ(ReadText(log.string() + ".out"), "/dev/null\n");
  // The viewer starts in / rather than in the caller's folder.
  EXPECT_EQ(ReadText(log.string() + ".cwd"), "/\n");
  // A session id other than the test's shows xdg-open was started in a session of its own.
  EXPECT_NE(std::stol(ReadText(log.string() + ".sid")), static_cast<long>(getsid(0)));
}

}  // namespace
}  // namespace pinchpic
