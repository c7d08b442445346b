// Start-up on a real (virtual) display: Ctrl held at start shows the window
// instead of processing, and "Pinch it now" then processes the file and ends
// the program; a start without a file shows the window; errors show a box.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

// A GUI start on a busy machine (CI runs tests side by side) can take a while.
constexpr int kWindowSeconds = 60;

class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PINCHPIC_EXE)) GTEST_SKIP() << "the pinchpic program is not built";
    if (!test::HaveTool("Xvfb") || !test::HaveTool("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool is missing";
    m_xvfb = std::make_unique<test::XvfbServer>();
    ASSERT_FALSE(m_xvfb->Display().empty());
    m_exe = m_dir / "pinchpic";
    fs::copy_file(PINCHPIC_EXE, m_exe);
    fs::copy_file(PINCHPIC_GUI_EXE, m_dir / "pinchpic-gui");
    fs::create_directories(m_dir / "home");
    // Save only, BMP: no clipboard holder outlives the test.
    const std::string settings =
        "[Settings]\nDim=50\nSaveAs=3\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n";
    test::WriteFileBytes(m_dir / "pinchpic.dat",
                         std::vector<std::uint8_t>(settings.begin(), settings.end()));
    TBitmap picture;
    picture.SetSize(120, 90);
    picture.SaveToFile((m_dir / "photo.bmp").string());
  }

  void TearDown() override {
    if (m_child > 0) {
      ::kill(m_child, SIGKILL);
      ::waitpid(m_child, nullptr, 0);
    }
    m_xvfb.reset();
  }

  std::string Env() const {
    const std::string home = (m_dir / "home").string();
    return "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=" + m_xvfb->Display() + " HOME='" +
           home + "' XDG_CONFIG_HOME='" + home + "/.config' XDG_DATA_HOME='" + home +
           "/.local/share' ";
  }

  // Starts the copy on photo.bmp (or another argument, or none) in the
  // background, in its own folder.
  void StartProgram(const std::string& argument = "photo.bmp", const std::string& extra = "") {
    m_child = ::fork();
    if (m_child == 0) {
      ::chdir(m_dir.path().c_str());
      const std::string command =
          "exec " + Env() + extra + " ./pinchpic " + argument + " >/dev/null 2>errors.txt";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  // Waits for the run to end; its exit status, or -1.
  int WaitForExit() {
    int status = -1;
    const bool ended = test::WaitUntil(
        [&] { return ::waitpid(m_child, &status, WNOHANG) == m_child; }, kWindowSeconds);
    if (!ended) return -1;
    m_child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the program said and whether it still runs, for a failure message.
  std::string Diagnosis() {
    std::string text = "; the program ";
    int status = 0;
    if (m_child > 0 && ::waitpid(m_child, &status, WNOHANG) == m_child) {
      text += "ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      m_child = -1;
    } else {
      text += "still runs";
    }
    const auto said = fs::exists(m_dir / "errors.txt") ? test::ReadFileBytes(m_dir / "errors.txt")
                                                       : std::vector<std::uint8_t>{};
    return text + "; its standard error: " + std::string(said.begin(), said.end());
  }

  // The visible window titled "Pinchpic", or "".
  std::string FindWindow() const {
    std::string id;
    test::RunCommand(Env() + "xdotool search --onlyvisible --name '^Pinchpic$' 2>/dev/null", &id);
    return id.substr(0, id.find('\n'));
  }

  test::TempDir m_dir;
  fs::path m_exe;
  std::unique_ptr<test::XvfbServer> m_xvfb;
  pid_t m_child = -1;
};

TEST_F(OnDisplay, CtrlHeldShowsTheWindowAndPinchItNowProcessesTheFile) {
  // xdotool must stay connected while the key is down, or the server releases it.
  ASSERT_EQ(test::RunCommand(Env() + "xdotool keydown ctrl sleep 3 keyup ctrl >/dev/null 2>&1 &"),
            0);
  ::usleep(500 * 1000);
  StartProgram();
  std::string window;
  ASSERT_TRUE(test::WaitUntil([&] { return !(window = FindWindow()).empty(); }, kWindowSeconds))
      << "no window appeared" << Diagnosis();
  EXPECT_FALSE(fs::exists(m_dir / "photo[1].bmp")) << "nothing is processed while Ctrl is held";
  ASSERT_EQ(::waitpid(m_child, nullptr, WNOHANG), 0) << "the program keeps running";

  // Wait for the key to be released, then press "Pinch it now" (client 160,7 129x25).
  ::usleep(3000 * 1000);
  ASSERT_EQ(test::RunCommand(Env() + "xdotool mousemove --window " + window +
                             " 224 19 click 1 >/dev/null 2>&1"),
            0);
  int status = -1;
  ASSERT_TRUE(test::WaitUntil([&] { return ::waitpid(m_child, &status, WNOHANG) == m_child; },
                              kWindowSeconds))
      << "the button's processing did not end the program";
  m_child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(m_dir / "photo[1].bmp"));
}

TEST_F(OnDisplay, InvisibleRunNeverShowsItsWindow) {
  StartProgram();
  bool seen = false;
  int status = -1;
  while (::waitpid(m_child, &status, WNOHANG) == 0) {
    if (!FindWindow().empty()) seen = true;
    ::usleep(10 * 1000);
  }
  m_child = -1;
  EXPECT_FALSE(seen);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(m_dir / "photo[1].bmp"));
}

// A start without a file shows the settings window, also when Qt is told to
// use Wayland and no compositor runs (the GUI part falls back to X11).
TEST_F(OnDisplay, WithoutAFileTheWindowShows) {
  for (const std::string extra : {"", "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-none"}) {
    SCOPED_TRACE(extra);
    StartProgram("", extra);
    EXPECT_TRUE(test::WaitUntil([&] { return !FindWindow().empty(); }, kWindowSeconds))
        << "no window appeared" << Diagnosis();
    ASSERT_EQ(::waitpid(m_child, nullptr, WNOHANG), 0) << "the program keeps running";
    ::kill(m_child, SIGTERM);
    ::waitpid(m_child, nullptr, 0);
    m_child = -1;
  }
}

// An error of the invisible run appears in a box captioned "Pinchpic"; the run
// ends with status 1 once the box is closed.
TEST_F(OnDisplay, ErrorsShowABox) {
  test::WriteFileBytes(m_dir / "broken.bmp", {'B', 'M', 1, 2, 3});
  StartProgram("broken.bmp");
  std::string box;
  ASSERT_TRUE(test::WaitUntil([&] { return !(box = FindWindow()).empty(); }, kWindowSeconds))
      << "no box appeared" << Diagnosis();
  ASSERT_EQ(::waitpid(m_child, nullptr, WNOHANG), 0) << "the run waits for the box";
  ASSERT_EQ(
      test::RunCommand(Env() + "xdotool windowfocus --sync " + box + " key Return >/dev/null 2>&1"),
      0);
  EXPECT_EQ(WaitForExit(), 1);
}

}  // namespace
}  // namespace pinchpic
