// End-to-end runs of the program without a display: the invisible run, files
// it does not know, and a file it cannot read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/test_support.h"
#include "platform/bitmap.h"

#ifndef PINCHPIC_EXE
#define PINCHPIC_EXE ""
#endif

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

class InvisibleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PINCHPIC_EXE)) GTEST_SKIP() << "the pinchpic program is not built";
    // The program keeps its settings beside its executable, so run a copy.
    fs::copy_file(PINCHPIC_EXE, m_dir / "pinchpic");
    fs::create_directories(m_dir / "home");
  }

  // Runs the copy with no display; returns the exit status, stderr in *errors.
  int Run(const std::string& argument, std::string* errors) {
    const std::string home = (m_dir / "home").string();
    const std::string command = "cd '" + m_dir.path().string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM" +
                                " HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                                "/.config' XDG_DATA_HOME='" + home + "/.local/share' ./pinchpic '" +
                                argument + "' 2>&1 >/dev/null";
    return test::RunCommand(command, errors);
  }

  std::set<std::string> FilesHere() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir.path()))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }

  test::TempDir m_dir;
};

TEST_F(InvisibleRun, ProcessesTheFileWritesTheSettingsAndExitsZero) {
  TBitmap picture;
  picture.SetSize(300, 240);
  picture.Canvas().BrushColor = RGB(200, 30, 30);
  picture.Canvas().FillRect(Rect(50, 40, 250, 200));
  picture.SaveToFile((m_dir / "some.bmp").string());

  std::string errors;
  EXPECT_EQ(Run("some.bmp", &errors), 0) << errors;
  const auto files = FilesHere();
  EXPECT_TRUE(files.count("pinchpic.dat"));
  EXPECT_TRUE(files.count("some.jpg")) << "the default copy is a JPEG beside the source";
  const auto settings = test::ReadFileBytes(m_dir / "pinchpic.dat");
  EXPECT_EQ(std::string(settings.begin(), settings.end()),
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

TEST_F(InvisibleRun, UnreadableFileReportsOnStandardErrorAndExitsOne) {
  test::WriteFileBytes(m_dir / "broken.bmp", {'B', 'M', 1, 2, 3});
  std::string errors;
  EXPECT_EQ(Run("broken.bmp", &errors), 1);
  EXPECT_NE(errors.find("Pinchpic: Bitmap image is not valid"), std::string::npos) << errors;
  // The pipeline stops at the error: no copy, and the settings are not written.
  EXPECT_EQ(FilesHere(), (std::set<std::string>{"pinchpic", "broken.bmp"}));
}

}  // namespace
}  // namespace pinchpic
