// End-to-end runs of the program without a display: the command line, the
// invisible run, files it does not know or cannot read, the settings file
// (read-only, and many runs at once), and the toolkit it must not load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/program.h"
#include "app/program_runner.h"
#include "common/test_support.h"
#include "platform/bitmap.h"

#ifndef PINCHPIC_EXE
#define PINCHPIC_EXE ""
#endif
#ifndef PINCHPIC_GUI_EXE
#define PINCHPIC_GUI_EXE ""
#endif

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text) {
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string SettingsText(int action, int saveAs = 0, int dim = 200, int frame = 1) {
  return "[Settings]\nDim=" + std::to_string(dim) + "\nSaveAs=" + std::to_string(saveAs) +
         "\nFrame=" + std::to_string(frame) +
         "\nView=0\nBorder=1\nFram_Width=5\nAction=" + std::to_string(action) + "\n";
}

void SavePicture(const fs::path& path, int width, int height) {
  TBitmap picture;
  picture.SetSize(width, height);
  picture.Canvas().BrushColor = RGB(200, 30, 30);
  picture.Canvas().FillRect(Rect(width / 4, height / 4, width * 3 / 4, height * 3 / 4));
  picture.SaveToFile(path.string());
}

class InvisibleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PINCHPIC_EXE)) GTEST_SKIP() << "the pinchpic program is not built";
    // The program keeps its settings beside its executable, so run a copy.
    fs::copy_file(PINCHPIC_EXE, m_dir / "pinchpic");
    fs::create_directories(m_dir / "home");
  }

  test::ProgramRun Run(std::vector<std::string> args, bool terminal = false) const {
    test::ProgramRun run;
    run.exe = m_dir / "pinchpic";
    run.args = std::move(args);
    run.folder = m_dir.path();
    run.environment = test::EnvironmentWithoutDisplay(m_dir / "home");
    run.stderrIsTerminal = terminal;
    return run;
  }

  // Runs the copy with no display; returns the exit status, stderr in *errors.
  int Run(const std::string& argument, std::string* errors) {
    const test::ProgramResult result = test::RunProgram(Run(std::vector<std::string>{argument}));
    *errors = result.err;
    return result.status;
  }

  std::set<std::string> FilesHere() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir.path()))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }

  std::string P(const std::string& name) const { return (m_dir / name).string(); }

  test::TempDir m_dir;
};

TEST_F(InvisibleRun, ProcessesTheFileWritesTheSettingsAndExitsZero) {
  SavePicture(m_dir / "some.bmp", 300, 240);
  std::string errors;
  // No display: Save & Copy saves and says in one line that there is no clipboard.
  EXPECT_EQ(Run("some.bmp", &errors), 0) << errors;
  EXPECT_EQ(errors, "Pinchpic: The copy of \"" + P("some.bmp") +
                        "\" was not put on the clipboard: there is no display\n");
  const auto files = FilesHere();
  EXPECT_TRUE(files.count("pinchpic.dat"));
  EXPECT_TRUE(files.count("some.jpg")) << "the default copy is a JPEG beside the source";
  EXPECT_EQ(ReadText(m_dir / "pinchpic.dat"),
            "[Settings]\nDim=200\nSaveAs=0\nFrame=1\nView=0\nBorder=1\nFram_Width=5\nAction=2\n");
}

TEST_F(InvisibleRun, UnknownOrMissingExtensionWritesOnlyTheSettings) {
  for (const std::string name : {"notes.xyz", "README"}) {
    test::WriteFileBytes(m_dir / name, {'h', 'i'});
    std::string errors;
    EXPECT_EQ(Run(name, &errors), 0) << name;
    EXPECT_EQ(errors, "") << name;
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"pinchpic", "pinchpic.dat", name})) << name;
    fs::remove(m_dir / name);
    fs::remove(m_dir / "pinchpic.dat");
  }
}

// The command line as a user meets it: what each start prints and returns.
TEST_F(InvisibleRun, CommandLineCases) {
  SavePicture(m_dir / "photo.bmp", 120, 90);
  SavePicture(m_dir / "icon.bmp", 8, 8);
  SavePicture(m_dir / "refused.bmp", 120, 90);
  test::WriteFileBytes(m_dir / "broken.bmp", {'B', 'M', 1, 2, 3});
  WriteText(m_dir / "notes.xyz", "hi");
  WriteText(m_dir / "text.jpg", "hello");
  fs::create_directory(m_dir / "folder");
  // The sample photo cut after two thirds: the tables and the first rows survive.
  std::vector<std::uint8_t> photo = test::ReadFileBytes(test::DataDir() / "sample/sample.jpg");
  photo.resize(photo.size() * 2 / 3);
  test::WriteFileBytes(m_dir / "cut.jpg", photo);
  const std::string usage = UsageText();
  const std::string noClipboard = "Pinchpic: The copy of \"" + P("photo.bmp") +
                                  "\" was not put on the clipboard: there is no display\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string settings;  // written before the run when not empty
    bool terminal;
    int status;
    std::string out, err;
  } cases[] = {
      {"no file, no display", {}, "", false, 2, "", usage},
      {"--help", {"--help"}, "", false, 0, usage, ""},
      {"-h", {"-h"}, "", false, 0, usage, ""},
      {"--version", {"--version"}, "", false, 0, VersionText(), ""},
      {"--help among files", {"--help", "x"}, "", false, 0, usage, ""},
      {"an unknown option: one line, nothing made",
       {"--frobnicate", "refused.bmp"},
       "",
       false,
       2,
       "",
       "Pinchpic: unknown option: --frobnicate (see pinchpic --help)\n"},
      {"a bad value: one line naming it, nothing made",
       {"refused.bmp", "--size", "big"},
       "",
       false,
       2,
       "",
       "Pinchpic: invalid value for --size: 'big' (a whole number from 0 to 16384) (see "
       "pinchpic --help)\n"},
      {"unknown type, desktop", {"notes.xyz"}, "", false, 0, "", ""},
      {"unknown type, terminal",
       {"notes.xyz"},
       "",
       true,
       0,
       "",
       "Pinchpic: \"notes.xyz\" is not a picture type Pinchpic reads\n"},
      {"a folder, terminal",
       {"folder"},
       "",
       true,
       0,
       "",
       "Pinchpic: \"folder\" is not a picture type Pinchpic reads\n"},
      {"standard input, terminal",
       {"-"},
       "",
       true,
       0,
       "",
       "Pinchpic: \"-\" is not a picture type Pinchpic reads\n"},
      {"Copy without a display",
       {"photo.bmp"},
       SettingsText(1),
       false,
       1,
       "",
       "Pinchpic: Cannot put the copy of \"" + P("photo.bmp") +
           "\" on the clipboard: there is no display\n"},
      {"Save & Copy without a display", {"photo.bmp"}, SettingsText(2), false, 0, "", noClipboard},
      {"Save", {"photo.bmp"}, SettingsText(0), false, 0, "", ""},
      {"an 8 x 8 picture with the default frame", {"icon.bmp"}, SettingsText(0), false, 0, "", ""},
      {"unreadable",
       {"broken.bmp"},
       "",
       false,
       1,
       "",
       "Pinchpic: Cannot read \"" + P("broken.bmp") + "\": bitmap image is not valid\n"},
      {"not a JPEG file",
       {"text.jpg"},
       "",
       false,
       1,
       "",
       "Pinchpic: Cannot read \"" + P("text.jpg") +
           "\": not a JPEG file (it starts with 68 65 6C 6C)\n"},
      {"incomplete: a copy and one warning line",
       {"cut.jpg"},
       SettingsText(0),
       false,
       0,
       "",
       "Pinchpic: \"" + P("cut.jpg") +
           "\" is incomplete (the file ends early); the copy shows what could be read.\n"},
      {"missing",
       {"missing.jpg"},
       "",
       false,
       1,
       "",
       "Pinchpic: Cannot read \"" + P("missing.jpg") + "\": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.settings.empty()) WriteText(m_dir / "pinchpic.dat", c.settings);
    const test::ProgramResult result = test::RunProgram(Run(c.args, c.terminal));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  // After "--" a name like an option is a file.
  WriteText(m_dir / "--help", "hi");
  const test::ProgramResult file = test::RunProgram(Run({"--", "--help"}));
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out + file.err, "");
  // The runs refused for their options made nothing.
  EXPECT_FALSE(fs::exists(m_dir / "refused.jpg"));
  // The picture smaller than its frame was copied (without the frame), and
  // the incomplete one too.
  EXPECT_TRUE(fs::exists(m_dir / "icon.jpg"));
  EXPECT_TRUE(fs::exists(m_dir / "cut[1].jpg"));
}

// Fifty files from one file-manager call, two of them bad: each bad one gets
// its line, the other 48 copies are all made, and the status says something
// failed.
TEST_F(InvisibleRun, EveryFileIsProcessedAndEachFailureReported) {
  WriteText(m_dir / "pinchpic.dat", SettingsText(0, 1, 40, 0));  // Save, PNG, 40 pixels
  std::vector<std::string> args;
  for (int i = 1; i <= 50; ++i) {
    const std::string name = (i < 10 ? "photo0" : "photo") + std::to_string(i);
    if (i == 17) {
      test::WriteFileBytes(m_dir / (name + ".bmp"), {'B', 'M', 1, 2, 3});
      args.push_back(name + ".bmp");
    } else if (i == 33) {
      WriteText(m_dir / (name + ".jpg"), "hello");
      args.push_back(name + ".jpg");
    } else {
      SavePicture(m_dir / (name + ".bmp"), 64, 48);
      args.push_back(name + ".bmp");
    }
  }
  const test::ProgramResult result = test::RunProgram(Run(args));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Pinchpic: Cannot read \"" + P("photo17.bmp") +
                            "\": bitmap image is not valid\n"
                            "Pinchpic: Cannot read \"" +
                            P("photo33.jpg") +
                            "\": not a JPEG file (it starts with 68 65 6C 6C)\n");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(m_dir.path())) {
    if (e.path().extension() != ".png") continue;
    ++copies;
    const std::vector<std::uint8_t> png = test::ReadFileBytes(e.path());
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 40) << e.path();  // width
  }
  EXPECT_EQ(copies, 48);
  EXPECT_TRUE(fs::exists(m_dir / "photo50.png"));
  EXPECT_FALSE(fs::exists(m_dir / "photo17.png"));
  EXPECT_FALSE(fs::exists(m_dir / "photo33.png"));
}

// With several files the clipboard gets one picture, the last copy made, once
// at the end; without a display that is said once, as for that file alone.
TEST_F(InvisibleRun, SeveralFilesShareOneClipboardStep) {
  SavePicture(m_dir / "a.bmp", 120, 90);
  SavePicture(m_dir / "c.bmp", 120, 90);
  test::WriteFileBytes(m_dir / "broken.bmp", {'B', 'M', 1, 2, 3});
  WriteText(m_dir / "notes.xyz", "hi");
  const std::string broken =
      "Pinchpic: Cannot read \"" + P("broken.bmp") + "\": bitmap image is not valid\n";
  const struct {
    const char* what;
    int action;
    std::vector<std::string> args;
    bool terminal;
    int status;
    std::string err;
  } cases[] = {
      {"Save & Copy: the copies are saved, one line for the clipboard",
       2,
       {"a.bmp", "broken.bmp", "c.bmp"},
       false,
       1,
       broken + "Pinchpic: The copy of \"" + P("c.bmp") +
           "\" was not put on the clipboard: there is no display\n"},
      {"Copy: the last copy made is the one that fails",
       1,
       {"a.bmp", "c.bmp", "broken.bmp"},
       false,
       1,
       broken + "Pinchpic: Cannot put the copy of \"" + P("c.bmp") +
           "\" on the clipboard: there is no display\n"},
      {"Copy: no copy made, nothing for the clipboard",
       1,
       {"notes.xyz", "broken.bmp"},
       false,
       1,
       broken},
      {"Save: an unknown type is no failure",
       0,
       {"a.bmp", "notes.xyz", "c.bmp"},
       true,
       0,
       "Pinchpic: \"notes.xyz\" is not a picture type Pinchpic reads\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(m_dir / "pinchpic.dat", SettingsText(c.action));
    const test::ProgramResult result = test::RunProgram(Run(c.args, c.terminal));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }
  // Save & Copy twice and Save once saved both pictures; Copy saved nothing.
  for (const char* copy : {"a.jpg", "a[1].jpg", "c.jpg", "c[1].jpg"})
    EXPECT_TRUE(fs::exists(m_dir / copy)) << copy;
  EXPECT_FALSE(fs::exists(m_dir / "a[2].jpg"));
}

// Qt told to use Wayland where no compositor runs: nothing hangs or crashes,
// neither the program nor its GUI part started by hand.
TEST_F(InvisibleRun, WaylandWithoutACompositorNeitherHangsNorCrashes) {
  fs::copy_file(PINCHPIC_GUI_EXE, m_dir / "pinchpic-gui");
  fs::create_directories(m_dir / "run");
  SavePicture(m_dir / "photo.bmp", 120, 90);
  WriteText(m_dir / "pinchpic.dat", SettingsText(0));
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"pinchpic", {}, 2},
      {"pinchpic", {"photo.bmp"}, 0},
      {"pinchpic-gui", {}, 2},
      {"pinchpic-gui", {"photo.bmp"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << c.args.size() << " arguments");
    test::ProgramRun run = Run(c.args);
    run.exe = m_dir / c.program;
    run.wrapper = {"timeout", "60"};
    for (const char* variable : {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-none"})
      run.environment.push_back(variable);
    run.environment.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
    const test::ProgramResult result = test::RunProgram(run);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 2) {
      EXPECT_EQ(result.err, UsageText());
    }
  }
  EXPECT_TRUE(fs::exists(m_dir / "photo.jpg"));
  EXPECT_TRUE(fs::exists(m_dir / "photo[1].jpg"));
}

// The invisible run without a display maps no GUI toolkit, no X library and
// none of the libraries that decode WebP, HEIF/AVIF and JPEG XL (nor their codecs).
TEST_F(InvisibleRun, LoadsNoGuiToolkit) {
  SavePicture(m_dir / "photo.bmp", 120, 90);
  WriteText(m_dir / "pinchpic.dat", SettingsText(0));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"photo.bmp"}, std::vector<std::string>{}}) {
    test::ProgramRun run = Run(args);
    run.environment.push_back("LD_DEBUG=libs");
    const test::ProgramResult result = test::RunProgram(run);
    SCOPED_TRACE(args.empty() ? "no file" : "a file");
    EXPECT_EQ(result.status, args.empty() ? 2 : 0);
    EXPECT_NE(result.err.find("calling init: /lib/x86_64-linux-gnu/libjpeg"), std::string::npos)
        << "no loader trace to look at:\n"
        << result.err;
    for (const char* library :
         {"libQt", "libxcb", "libX11", "libcairo", "libwebp", "libheif", "libjxl", "libde265",
          "libx265", "libdav1d", "libaom", "pinchpic-imagelibs"})
      EXPECT_EQ(result.err.find(library), std::string::npos) << library << "\n" << result.err;
  }
}

// A metafile is drawn by the player's module, loaded only when one is met;
// its copy is the same as the one of the GUI part, which links the player.
TEST_F(InvisibleRun, MetafilesLoadTheirPlayerOnlyWhenMet) {
  // A placeable Windows metafile filling its 8 x 4 box with black.
  test::WriteFileBytes(
      m_dir / "black.wmf",
      {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0,  0, 0, 0, 8, 0, 4, 0, 96, 0, 0, 0, 0, 0, 0x7D, 0x57,
       1,    0,    9,    0,    0, 3, 21, 0, 0, 0, 0, 0, 9, 0, 0,  0, 0, 0, 9, 0, 0,    0,
       0x1D, 0x06, 0x42, 0,    0, 0, 4,  0, 8, 0, 0, 0, 0, 0, 3,  0, 0, 0, 0, 0});
  WriteText(m_dir / "pinchpic.dat", SettingsText(0, 3, 0, 0));  // BMP, size kept, no boost
  test::ProgramRun run = Run({"black.wmf"});
  run.environment.push_back("LD_DEBUG=libs");
  const test::ProgramResult result = test::RunProgram(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("libcairo"), std::string::npos) << "the player was not loaded";
  TBitmap copy;
  copy.LoadFromFile(P("black.bmp"));
  ASSERT_EQ(copy.Width(), 8);
  ASSERT_EQ(copy.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(copy.GetPixel(x, y), 0u) << x << "," << y;

  const fs::path clock = test::CorpusDir() / "wmf/clock.wmf";
  if (!fs::exists(clock) || !fs::exists(PINCHPIC_GUI_EXE)) return;
  fs::copy_file(clock, m_dir / "clock.wmf");
  fs::copy_file(PINCHPIC_GUI_EXE, m_dir / "pinchpic-gui");
  ASSERT_EQ(test::RunProgram(Run({"clock.wmf"})).status, 0);
  test::ProgramRun gui = Run({"clock.wmf"});
  gui.exe = m_dir / "pinchpic-gui";
  gui.environment.push_back("QT_QPA_PLATFORM=offscreen");
  ASSERT_EQ(test::RunProgram(gui).status, 0);
  EXPECT_TRUE(test::ReadFileBytes(m_dir / "clock.bmp") ==
              test::ReadFileBytes(m_dir / "clock[1].bmp"))
      << "the module's drawing differs from the linked player's";
}

// A WebP file is decoded by the image libraries' module, loaded only when
// such a file is met.
TEST_F(InvisibleRun, LibraryFormatsLoadTheirModuleOnlyWhenMet) {
  // A lossless 8 x 4 WebP, all black.
  test::WriteFileBytes(m_dir / "black.webp",
                       {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
                        0x56, 0x50, 0x38, 0x4c, 0x0e, 0x00, 0x00, 0x00, 0x2f, 0x07, 0xc0, 0x00,
                        0x00, 0x07, 0x10, 0x11, 0xfd, 0x0f, 0x44, 0x44, 0xff, 0x03});
  WriteText(m_dir / "pinchpic.dat", SettingsText(0, 3, 0, 0));  // BMP, size kept, no boost
  test::ProgramRun run = Run({"black.webp"});
  run.environment.push_back("LD_DEBUG=libs");
  const test::ProgramResult result = test::RunProgram(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("pinchpic-imagelibs.so"), std::string::npos) << "no module loaded";
  EXPECT_NE(result.err.find("libwebp"), std::string::npos) << "libwebp was not loaded";
  TBitmap copy;
  copy.LoadFromFile(P("black.bmp"));
  ASSERT_EQ(copy.Width(), 8);
  ASSERT_EQ(copy.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(copy.GetPixel(x, y), 0u) << x << "," << y;
}

// A settings file beside the program that cannot be written: the copy is
// made, the settings go to the fallback file, and that is said once.
TEST_F(InvisibleRun, ReadOnlySettingsMoveToTheFallbackFileOnce) {
  // Root writes read-only files anyway; run as nobody then.
  std::vector<std::string> wrapper;
  if (::geteuid() == 0) {
    PINCHPIC_REQUIRE_TOOL("setpriv");
    wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const fs::path& p : {m_dir.path(), m_dir / "home"})
      fs::permissions(p, fs::perms::all);  // the folders stay writable for nobody
  }
  SavePicture(m_dir / "photo.bmp", 120, 90);
  const std::string settings = SettingsText(0, 3, 40, 0);
  WriteText(m_dir / "pinchpic.dat", settings);
  fs::permissions(m_dir / "pinchpic.dat", fs::perms(0444));
  fs::permissions(m_dir / "photo.bmp", fs::perms(0444));
  const fs::path fallback = m_dir / "home/.config/pinchpic/pinchpic.dat";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test::ProgramRun run = Run({"photo.bmp"});
    run.wrapper = wrapper;
    const test::ProgramResult result = test::RunProgram(run);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string note = "Pinchpic: The settings cannot be written to \"" + P("pinchpic.dat") +
                             "\"; from now on they are kept in \"" + fallback.string() + "\".\n";
    EXPECT_EQ(result.err, round == 0 ? note : "");
    // The settings beside the program were read: BMP, 40 pixels.
    TBitmap copy;
    copy.LoadFromFile(P(round == 0 ? "photo[1].bmp" : "photo[2].bmp"));
    EXPECT_EQ(copy.Width(), 40);
    EXPECT_EQ(ReadText(fallback), settings);
  }
  EXPECT_EQ(ReadText(m_dir / "pinchpic.dat"), settings);
}

// Eight runs at once, twenty times: every copy is made with the configured
// settings, and the settings file keeps all its keys and sections.
TEST_F(InvisibleRun, ManyRunsAtOnceAlwaysSeeTheWholeSettingsFile) {
  const std::string settings = SettingsText(0, 3, 40, 0) + "Mine=kept\n\n[Other]\nKey=value\n";
  WriteText(m_dir / "pinchpic.dat", settings);
  constexpr int kRuns = 8, kRounds = 20;
  int wrongCopies = 0, damagedFiles = 0, failedRuns = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path folder = m_dir / ("round" + std::to_string(round));
    fs::create_directory(folder);
    SavePicture(folder / "photo.bmp", 120, 90);
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i)
      pids.push_back(test::StartProgram(Run({(folder / "photo.bmp").string()})));
    for (const pid_t pid : pids)
      if (test::WaitProgram(pid) != 0) ++failedRuns;
    for (int i = 1; i <= kRuns; ++i) {
      const fs::path copy = folder / ("photo[" + std::to_string(i) + "].bmp");
      TBitmap bitmap;
      if (!fs::exists(copy)) {
        ++wrongCopies;  // a default run would have written photo.jpg
        continue;
      }
      bitmap.LoadFromFile(copy.string());
      if (bitmap.Width() != 40 || bitmap.Height() != 30) ++wrongCopies;
    }
    if (fs::exists(folder / "photo.jpg")) ++wrongCopies;
    if (ReadText(m_dir / "pinchpic.dat") != settings) ++damagedFiles;
  }
  EXPECT_EQ(failedRuns, 0);
  EXPECT_EQ(wrongCopies, 0) << "of " << kRuns * kRounds << " copies";
  EXPECT_EQ(damagedFiles, 0) << "of " << kRounds << " rounds";
  // No temporary file is left beside the settings.
  for (const auto& e : fs::directory_iterator(m_dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".pinchpic.dat"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace pinchpic
