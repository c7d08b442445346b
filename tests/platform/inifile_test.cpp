/*
 * Exercises the settings-file layer on real files in temporary folders: ParseIniInteger's rule for
 * integer text, then TIniFile reads, writes and write failure. Reads must match section and key
 * names in any case, trim spaces, drop quotes and fall back to defaults for missing keys or files;
 * writes keep unrelated lines, rewrite a key where it stands and replace the whole file in one
 * step.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "platform/exceptions.h"

namespace pinchpic {
namespace {

// Accepted: an optional sign and leading spaces, hex after 0x, $ or a lone x in either case;
// $FFFFFFFF keeps its 32 bits and reads -1, while decimal beyond the int32 range, trailing text, a
// bare prefix or a fraction gives no value.
TEST(IniFile, IntegerRule) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"200", 200},
      {"-3", -3},
      {"  7", 7},
      {"+9", 9},
      {"0x20", 32},
      {"0X20", 32},
      {"$20", 32},
      {"x1f", 31},
      {"X1F", 31},
      {"$FFFFFFFF", -1},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999", std::nullopt},
      {"0x", std::nullopt},
      {"yes", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

TEST(IniFile, ReadsCaseInsensitivelyTrimsAndStripsQuotes) {
  test::TempDir dir;
  const auto path = dir / "s.dat";
  test::WriteFileBytes(path, {});
  {
    // Dim also appears in [other], which must not be read; the spaces around key and value go, and
    // so do the quotes around a b.
    std::string text = "; comment\n[other]\nDim=1\n[SETTINGS]\n  dim =  42 \nName=\"a b\"\n";
    test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  TIniFile ini(path.string());
  EXPECT_EQ(ini.ReadInteger("Settings", "Dim", 0), 42);
  EXPECT_EQ(ini.ReadString("settings", "NAME", ""), "a b");
  EXPECT_EQ(ini.ReadInteger("Settings", "Missing", 5), 5);
  // A stored 42 reads as true.
  EXPECT_TRUE(ini.ReadBool("Settings", "Dim", false));
  TIniFile missing((dir / "none.dat").string());
  EXPECT_EQ(missing.ReadInteger("Settings", "Dim", 200), 200);
}

TEST(IniFile, WritesKeepOtherLinesAndReplaceInPlace) {
  test::TempDir dir;
  const auto path = dir / "s.dat";
  std::string text = "; keep me\n[Settings]\nDim=1\nOther=x\n";
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  TIniFile ini(path.string());
  // The existing Dim is found in any case and its line is rewritten with the spelling given here,
  // DIM, while the section header keeps its own.
  ini.WriteInteger("settings", "DIM", 300);
  // New keys go at the end of their section; a new section is added after a blank line.
  ini.WriteInteger("Settings", "New", -2);
  ini.WriteBool("Extra", "Flag", true);
  const auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "; keep me\n[Settings]\nDIM=300\nOther=x\nNew=-2\n\n[Extra]\nFlag=1\n");
}

// A write replaces the file whole (readers never see half of it): through a
// link it changes the link's file, the file keeps its permissions, several
// keys go in with one write, and no temporary file stays behind.
TEST(IniFile, WritesReplaceTheWholeFileKeepingItsModeAndLinks) {
  test::TempDir dir;
  const auto real = dir / "real.dat";
  const auto link = dir / "link.dat";
  const std::string text = "[Settings]\nDim=1\n";
  test::WriteFileBytes(real, std::vector<std::uint8_t>(text.begin(), text.end()));
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  std::filesystem::create_symlink(real, link);
  TIniFile(link.string()).WriteStrings("Settings", {{"Dim", "2"}, {"Action", "1"}});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const auto bytes = test::ReadFileBytes(real);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Settings]\nDim=2\nAction=1\n");
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
  // Only real.dat and the link may remain, so a count of 2 shows no temporary file was left.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
  const TIniText snapshot = TIniText::FromFile(real.string());
  EXPECT_EQ(snapshot.ReadInteger("settings", "action", 0), 1);
}

TEST(IniFile, FailedWriteRaisesWithTheFileName) {
  TIniFile ini("/nonexistent-folder/s.dat");
  try {
    ini.WriteInteger("Settings", "Dim", 1);
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to /nonexistent-folder/s.dat");
  }
}

}  // namespace
}  // namespace pinchpic
