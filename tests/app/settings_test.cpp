/*
 * Checks the settings file round trip: LoadSettings reads a [Settings] section from a path and
 * clamps or defaults each value, and SaveSettings writes the seven core keys in a fixed order,
 * then any further keys. Each test writes its own file text into a temporary folder, so the
 * expectations pin down both the parsed values and the exact bytes written. Loading a file just
 * saved is expected to give back equal settings. A failed write is expected to throw an Exception
 * that names the file.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/exceptions.h"

namespace pinchpic {
namespace {

// Writes the text as the whole of pinchpic.dat in dir and loads it, so each call replaces the
// previous case's file; the callers pass "[Settings]\n" plus one key line.
PinchSettings LoadFrom(const test::TempDir& dir, const std::string& text) {
  const auto path = dir / "pinchpic.dat";
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  return LoadSettings(path.string());
}

TEST(Settings, ValuesAreClampedOrDefaultedWhenLoaded) {
  test::TempDir dir;
  struct Case {
    const char* line;
    // A pointer to member lets one table and one loop check several int fields of the loaded
    // settings.
    int PinchSettings::*field;
    int expected;
  } ints[] = {
      {"Dim=5000", &PinchSettings::maximum, 1200},
      {"Dim=-3", &PinchSettings::maximum, 0},
      {"Dim=abc", &PinchSettings::maximum, 200},
      {"Dim=0x20", &PinchSettings::maximum, 32},
      {"Fram_Width=0", &PinchSettings::frameWidth, 1},
      {"Fram_Width=21", &PinchSettings::frameWidth, 20},
  };
  // Dim is clamped to 0..1200 and Fram_Width to 1..20. Text that is not a number keeps the
  // default, so Dim=abc gives 200, while Dim=0x20 is read as hexadecimal 32.
  for (const auto& c : ints)
    EXPECT_EQ(LoadFrom(dir, std::string("[Settings]\n") + c.line + "\n").*c.field, c.expected)
        << c.line;
  // The two choices: the file's integers, clamped; the other one stays at its default.
  struct ChoiceCase {
    const char* line;
    int saveAs;
    int action;
  } choices[] = {
      {"SaveAs=9", 9, 2}, {"SaveAs=10", 9, 2}, {"SaveAs=-7", -1, 2}, {"SaveAs=-1", -1, 2},
      {"Action=3", 0, 2}, {"Action=-5", 0, -1}, {"Action=1", 0, 1},
  };
  // SaveAs is clamped to -1..9 and Action to -1..2, so SaveAs=10 gives 9 and Action=-5 gives -1;
  // the key not named keeps its default of 0 or 2.
  for (const auto& c : choices) {
    const PinchSettings read = LoadFrom(dir, std::string("[Settings]\n") + c.line + "\n");
    EXPECT_EQ(static_cast<int>(read.saveAs), c.saveAs) << c.line;
    EXPECT_EQ(static_cast<int>(read.action), c.action) << c.line;
  }
  // A nonzero integer turns a flag on and zero turns it off; non-numeric text keeps the field's
  // default, which is why Frame=yes reads true but View=yes and Upright=abc read false.
  struct BoolCase {
    const char* line;
    bool PinchSettings::*field;
    bool expected;
  } bools[] = {
      {"Frame=2", &PinchSettings::frame, true},
      {"Frame=yes", &PinchSettings::frame, true},
      {"Frame=0", &PinchSettings::frame, false},
      {"View=yes", &PinchSettings::openInViewer, false},
      {"View=1", &PinchSettings::openInViewer, true},
      {"Border=0", &PinchSettings::border, false},
      {"Upright=1", &PinchSettings::upright, true},
      {"Upright=abc", &PinchSettings::upright, false},
      {"ColorManaged=1", &PinchSettings::colorManaged, true},
      {"ColorManaged=0", &PinchSettings::colorManaged, false},
  };
  for (const auto& c : bools)
    EXPECT_EQ(LoadFrom(dir, std::string("[Settings]\n") + c.line + "\n").*c.field, c.expected)
        << c.line;
}

// With no file at all, LoadSettings returns the defaults rather than failing. Saving those
// defaults writes exactly the seven core keys, with the enums as integers; the opt-in keys are
// absent because they are off.
TEST(Settings, MissingFileGivesDefaultsAndSavingWritesTheSevenKeysInOrder) {
  test::TempDir dir;
  const auto path = dir / "pinchpic.dat";
  const PinchSettings defaults = LoadSettings(path.string());
  EXPECT_EQ(defaults.maximum, 200);
  EXPECT_EQ(defaults.saveAs, SaveAs::Jpeg);
  EXPECT_TRUE(defaults.frame);
  EXPECT_FALSE(defaults.openInViewer);
  EXPECT_TRUE(defaults.border);
  EXPECT_EQ(defaults.frameWidth, 5);
  EXPECT_EQ(defaults.action, Action::SaveAndCopy);
  SaveSettings(path.string(), defaults);
  const auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "[Settings]\nDim=200\nSaveAs=0\nFrame=1\nView=0\nBorder=1\nFram_Width=5\nAction=2\n");
}

// Each SaveAs and Action value is written as its integer, from -1 for None upward, and reading it
// back gives the same enum. The surrounding newlines make each search match a whole line, so
// SaveAs=1 cannot match the start of SaveAs=10.
TEST(Settings, EveryChoiceIsStoredAsItsIntegerAndReadBack) {
  test::TempDir dir;
  const auto path = dir / "pinchpic.dat";
  const struct {
    SaveAs saveAs;
    Action action;
    const char* saveAsLine;
    const char* actionLine;
  } cases[] = {
      {SaveAs::None, Action::None, "SaveAs=-1", "Action=-1"},
      {SaveAs::Jpeg, Action::Save, "SaveAs=0", "Action=0"},
      {SaveAs::Png, Action::Copy, "SaveAs=1", "Action=1"},
      {SaveAs::Gif, Action::SaveAndCopy, "SaveAs=2", "Action=2"},
      {SaveAs::Bmp, Action::Save, "SaveAs=3", "Action=0"},
      {SaveAs::Emf, Action::Save, "SaveAs=4", "Action=0"},
      {SaveAs::Original, Action::Save, "SaveAs=5", "Action=0"},
  };
  for (const auto& c : cases) {
    PinchSettings s;
    s.saveAs = c.saveAs;
    s.action = c.action;
    SaveSettings(path.string(), s);
    const auto bytes = test::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(std::string("\n") + c.saveAsLine + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\n") + c.actionLine + "\n"), std::string::npos) << text;
    const PinchSettings read = LoadSettings(path.string());
    EXPECT_EQ(read.saveAs, c.saveAs) << c.saveAsLine;
    EXPECT_EQ(read.action, c.action) << c.actionLine;
  }
}

// Upright and ColorManaged lines are appended after the seven core keys when on, in that order.
TEST(Settings, OptInKeysAreWrittenWhenOnAndLeftAsTheyWereWhenOff) {
  test::TempDir dir;
  const auto path = dir / "pinchpic.dat";
  PinchSettings s;
  s.upright = true;
  s.colorManaged = true;
  SaveSettings(path.string(), s);
  const PinchSettings read = LoadSettings(path.string());
  EXPECT_TRUE(read.upright);
  EXPECT_TRUE(read.colorManaged);
  const std::string seven =
      "[Settings]\nDim=200\nSaveAs=0\nFrame=1\nView=0\nBorder=1\nFram_Width=5\nAction=2\n";
  auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), seven + "Upright=1\nColorManaged=1\n");

  // A user who switched one off by hand keeps that line; nothing is added.
  const std::string edited = seven + "Upright=0\n";
  test::WriteFileBytes(path, std::vector<std::uint8_t>(edited.begin(), edited.end()));
  // Loading and then saving the hand-edited file keeps Upright=0 and adds no ColorManaged line, so
  // an off key is written only when the file already held it.
  SaveSettings(path.string(), LoadSettings(path.string()));
  bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), seven + "Upright=0\n");
}

// Every added key away from its default is written and read back as it was;
// set back to its default, its line stays (with the default) instead of
// disappearing, so the file keeps saying what the user chose.
TEST(Settings, AddedKeysRoundTripAndKeepTheirLineWhenBackAtTheDefault) {
  test::TempDir dir;
  const auto path = dir / "pinchpic.dat";
  PinchSettings s;
  s.saveAs = SaveAs::Tiff;
  s.upright = !s.upright;
  s.colorManaged = !s.colorManaged;
  s.keepTransparency = true;
  s.keepMetadata = true;
  s.quality = 92;
  s.mode = SizeMode::FillBox;
  s.width = 640;
  s.height = 480;
  s.percent = 25;
  s.enlarge = true;
  s.namePattern = "{name}-{width}x{height}";
  s.outputFolder = "small copies";
  s.keepDate = true;
  s.maxKB = 500;
  s.fast = true;
  SaveSettings(path.string(), s);
  // Compares every field through PinchSettings equality, so any added field the file fails to
  // carry would make this fail.
  EXPECT_EQ(LoadSettings(path.string()), s);

  // Saving the defaults over a file that held the added keys keeps their lines with default
  // values, for example Quality=75, Mode=0 and an empty NamePattern.
  SaveSettings(path.string(), PinchSettings{});
  EXPECT_EQ(LoadSettings(path.string()), PinchSettings{});
  const auto bytes = test::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\nQuality=75\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMode=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNamePattern=\n"), std::string::npos) << text;
}

// Writing into a folder that does not exist must throw an Exception whose message names the full
// path; FAIL() catches a save that returns normally.
TEST(Settings, FailedWriteNamesTheSettingsFile) {
  try {
    SaveSettings("/nonexistent-folder/pinchpic.dat", PinchSettings{});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to /nonexistent-folder/pinchpic.dat");
  }
}

// The extension of the last path component becomes .dat, or .dat is appended when there is none;
// the dot in my.tools belongs to a directory and is left alone.
TEST(Settings, FileNameReplacesTheExecutablesExtension) {
  EXPECT_EQ(ReplaceExtensionWithDat("/opt/pinch/pinchpic"), "/opt/pinch/pinchpic.dat");
  EXPECT_EQ(ReplaceExtensionWithDat("/opt/pinch/pinchpic.bin"), "/opt/pinch/pinchpic.dat");
  EXPECT_EQ(ReplaceExtensionWithDat("/opt/my.tools/pinchpic"), "/opt/my.tools/pinchpic.dat");
}

}  // namespace
}  // namespace pinchpic
