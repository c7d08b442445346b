// The clipboard: no clipboard without a display, the holder's refusal of
// files that are not its own, and the copy staying on an X clipboard after the
// program has ended.
#include "app/desktop/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/gui/clipboard_holder.h"
#include "common/test_support.h"
#include "common/xvfb.h"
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

constexpr const char* kHolderVariable = "PINCHPIC_CLIPBOARD_HOLDER";

TEST(Clipboard, WithoutADisplayThereIsNone) {
  TBitmap copy;
  copy.SetSize(3, 2);
  try {
    PutImageOnClipboard(copy, false);
    FAIL();
  } catch (const EClipboardUnavailable& e) {
    EXPECT_EQ(e.Message(), "there is no display");
  }
}

TEST(ClipboardHolder, OnlyWhenStartedAsOne) {
  unsetenv(kHolderVariable);
  char name[] = "pinchpic";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(MaybeRunClipboardHolder(1, argv), std::nullopt);
}

// The variable may only name a private hand-over file of ours; anything else is
// neither read nor removed.
TEST(ClipboardHolder, LeavesFilesThatAreNotItsOwnAlone) {
  test::TempDir dir;
  const fs::path target = dir / "precious.bmp";
  test::WriteFileBytes(target, {'B', 'M'});
  const fs::path readable = dir / "pinchpic-clipboard-readable";
  test::WriteFileBytes(readable, {'B', 'M'});
  fs::permissions(readable, fs::perms(0644));
  const fs::path link = dir / "pinchpic-clipboard-link";
  fs::create_symlink(target, link);
  fs::permissions(target, fs::perms(0600));
  char name[] = "pinchpic";
  char* argv[] = {name, nullptr};
  for (const fs::path& path : {target, readable, link, dir / "pinchpic-clipboard-missing",
                               fs::path("pinchpic-clipboard-relative")}) {
    SCOPED_TRACE(path.string());
    setenv(kHolderVariable, path.c_str(), 1);
    EXPECT_EQ(MaybeRunClipboardHolder(1, argv), 2);
    EXPECT_EQ(std::getenv(kHolderVariable), nullptr) << "the variable is not passed on";
  }
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(readable));
  EXPECT_TRUE(fs::is_symlink(link));
}

// ---------------------------------------------------------------------------
// End to end under Xvfb.

class XvfbClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PINCHPIC_EXE)) GTEST_SKIP() << "the pinchpic program is not built";
    if (!test::HaveTool("Xvfb") || !test::HaveTool("xclip"))
      GTEST_SKIP() << "Xvfb or xclip is missing";
    PINCHPIC_REQUIRE_PIL();
    m_xvfb = std::make_unique<test::XvfbServer>();
    m_display = m_xvfb->Display();
    ASSERT_FALSE(m_display.empty());
    m_exe = m_dir / "pinchpic";
    fs::copy_file(PINCHPIC_EXE, m_exe);
    m_gui = m_dir / "pinchpic-gui";
    fs::copy_file(PINCHPIC_GUI_EXE, m_gui);
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "tmp");
    // Save & Copy, BMP copies, no frame: the saved file holds exactly the clipboard's pixels.
    const std::string settings =
        "[Settings]\nDim=50\nSaveAs=3\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=2\n";
    test::WriteFileBytes(m_dir / "pinchpic.dat",
                         std::vector<std::uint8_t>(settings.begin(), settings.end()));
  }

  void TearDown() override {
    m_xvfb.reset();
    // Losing the display ends any holder we started.
    if (!m_gui.empty()) test::WaitUntil([&] { return test::ProcessesOf(m_gui).empty(); });
  }

  std::string Env() const {
    const std::string home = (m_dir / "home").string();
    return "env -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY DISPLAY=" + m_display +
           " HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/.config' XDG_DATA_HOME='" + home +
           "/.local/share' TMPDIR='" + (m_dir / "tmp").string() + "' ";
  }

  // Runs the program on pictures (names without quotes or spaces); returns its
  // exit status.
  int Pinch(const std::string& pictures, std::string* errors) {
    return test::RunCommand("cd '" + m_dir.path().string() + "' && " + Env() +
                                "timeout 60 ./pinchpic " + pictures + " 2>&1 >/dev/null",
                            errors);
  }

  // The clipboard as PNG, decoded by Pillow: "<w> <h>" and the RGB bytes.
  std::string ClipboardPixels() {
    const fs::path png = m_dir / "clip.png";
    if (test::RunCommand(Env() + "timeout 20 xclip -selection clipboard -t image/png -o > '" +
                         png.string() + "' 2>/dev/null") != 0)
      return "xclip failed";
    return Pixels(png);
  }

  std::string Pixels(const fs::path& file) {
    std::string out;
    test::RunCommand(
        test::PythonWithPil() +
            " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
            "sys.stdout.write('%d %d ' % im.size + im.tobytes().hex())\" '" +
            file.string() + "' 2>&1",
        &out);
    return out;
  }

  void Picture(const std::string& name, TColor colour) {
    TBitmap picture;
    picture.SetSize(120, 90);
    picture.Canvas().BrushColor = colour;
    picture.Canvas().FillRect(Rect(20, 10, 100, 80));
    picture.SaveToFile((m_dir / name).string());
  }

  test::TempDir m_dir;
  fs::path m_exe;
  fs::path m_gui;  // the clipboard holder runs this
  std::unique_ptr<test::XvfbServer> m_xvfb;
  std::string m_display;
};

TEST_F(XvfbClipboard, CopyOutlivesTheProgramUntilAnotherOwnerTakesIt) {
  Picture("photo.bmp", RGB(200, 30, 30));
  std::string errors;
  ASSERT_EQ(Pinch("photo.bmp", &errors), 0) << errors;
  ASSERT_TRUE(fs::exists(m_dir / "photo[1].bmp"));
  for (const auto& entry : fs::directory_iterator(m_dir / "tmp"))
    EXPECT_NE(entry.path().filename().string().rfind("pinchpic-clipboard-", 0), 0u)
        << "hand-over file left";
  // The holder's toolkit may start a short-lived helper of its own (a D-Bus
  // launcher) while it settles; one holder remains.
  EXPECT_TRUE(test::WaitUntil([&] { return test::ProcessesOf(m_gui).size() == 1; }))
      << "one holder, not " << test::ProcessesOf(m_gui).size();
  const std::string first = Pixels(m_dir / "photo[1].bmp");
  EXPECT_EQ(first.rfind("50 38 ", 0), 0u) << first.substr(0, 20);
  EXPECT_TRUE(ClipboardPixels() == first) << "the clipboard does not hold the saved copy's pixels";

  // A second run replaces the copy; its holder is the only one left.
  Picture("other.bmp", RGB(20, 160, 40));
  ASSERT_EQ(Pinch("other.bmp", &errors), 0) << errors;
  const std::string second = Pixels(m_dir / "other[1].bmp");
  EXPECT_TRUE(ClipboardPixels() == second) << "the clipboard does not hold the second copy";
  EXPECT_TRUE(second != first);
  EXPECT_TRUE(test::WaitUntil([&] { return test::ProcessesOf(m_gui).size() == 1; }))
      << test::ProcessesOf(m_gui).size();

  // Another program takes the clipboard: the holder ends.
  ASSERT_EQ(test::RunCommand("printf taken | " + Env() +
                             "xclip -selection clipboard -i -l 1 >/dev/null 2>&1"),
            0);
  EXPECT_TRUE(test::WaitUntil([&] { return test::ProcessesOf(m_gui).empty(); }));
  std::string text;
  test::RunCommand(Env() + "timeout 20 xclip -selection clipboard -o 2>/dev/null", &text);
  EXPECT_EQ(text, "taken");
}

// Of several files, the clipboard holds the last copy made.
TEST_F(XvfbClipboard, SeveralFilesLeaveTheLastCopyOnTheClipboard) {
  Picture("first.bmp", RGB(200, 30, 30));
  Picture("last.bmp", RGB(20, 160, 40));
  test::WriteFileBytes(m_dir / "notes.xyz", {'h', 'i'});
  std::string errors;
  ASSERT_EQ(Pinch("first.bmp last.bmp notes.xyz", &errors), 0) << errors;
  ASSERT_TRUE(fs::exists(m_dir / "first[1].bmp"));
  const std::string last = Pixels(m_dir / "last[1].bmp");
  EXPECT_EQ(last.rfind("50 38 ", 0), 0u) << last.substr(0, 20);
  EXPECT_TRUE(ClipboardPixels() == last) << "the clipboard does not hold the last copy";
  EXPECT_TRUE(test::WaitUntil([&] { return test::ProcessesOf(m_gui).size() == 1; }))
      << test::ProcessesOf(m_gui).size();
}

}  // namespace
}  // namespace pinchpic
