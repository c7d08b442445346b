/*
 * Finds, reads and writes the settings INI file. SettingsFileName chooses between a file beside
 * the executable and a fallback under the user's config folder. LoadSettings and SaveSettings walk
 * the same member-pointer tables, so each added key is read and written from one place.
 * SaveSettingsWithFallback retries a failed write at the fallback and changes the caller's file
 * name, so later saves go straight there.
 */
#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/desktop/program_files.h"
#include "platform/exceptions.h"
#include "platform/inifile.h"

namespace pinchpic {

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kMovedNote =
    "The settings cannot be written to \"%s\"; from now on they are kept in \"%s\".";

// False for a missing path or a failed stat, and also for a folder or other non-regular entry.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

// Errors land in ec and are not reported here; a folder that cannot be made only shows when the
// file itself is opened or written.
void MakeParentFolders(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
}

}  // namespace

std::string FallbackSettingsFileName() {
  std::string base;
  // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls through to HOME. For
  // example HOME=/home/u gives /home/u/.config/pinchpic/pinchpic.dat, and with neither variable
  // set the base is /tmp.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/pinchpic/pinchpic.dat";
}

std::string ReplaceExtensionWithDat(const std::string& exe) {
  const auto slash = exe.find_last_of('/');
  // A dot before the last slash belongs to a folder name: "/opt/x.d/pinchpic" gives
  // "/opt/x.d/pinchpic.dat", while "/a/b.bin" gives "/a/b.dat".
  const auto dot = exe.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return exe + ".dat";
  return exe.substr(0, dot) + ".dat";
}

std::string SettingsFileName() {
  const std::string fallback = FallbackSettingsFileName();
  const std::string exe = ProgramPath();
  if (!exe.empty()) {
    const std::string beside = ReplaceExtensionWithDat(exe);
    const std::string folder = FolderOf(beside);
    // A path without a slash has an empty folder, so the working folder is checked instead.
    const bool folderWritable = Writable(folder.empty() ? "." : folder);
    if (IsRegularFile(beside)) {
      if (folderWritable && Writable(beside)) return beside;
      // Read-only beside the executable: its values count until a save has
      // moved them to the fallback file.
      if (!IsRegularFile(fallback)) return beside;
    } else if (folderWritable) {
      return beside;
    }
  }
  // Reached when the program path is unknown or the beside file cannot be used; the folders are
  // made now, so a first save can create the file.
  MakeParentFolders(fallback);
  return fallback;
}

namespace {

// The keys beyond the design's seven, each with its place in PinchSettings.
// Integers are clamped to their range like the design's keys.
struct AddedBoolKey {
  const char* key;
  bool PinchSettings::*field;
};
struct AddedIntKey {
  const char* key;
  int PinchSettings::*field;
  int low, high;
};
struct AddedTextKey {
  const char* key;
  std::string PinchSettings::*field;
};

// Each entry ties a key name to a field. Adding a key means adding one row, and both LoadSettings
// and SaveSettings pick it up.
constexpr AddedBoolKey kBoolKeys[] = {
    {"Upright", &PinchSettings::upright},
    {"ColorManaged", &PinchSettings::colorManaged},
    {"KeepTransparency", &PinchSettings::keepTransparency},
    {"KeepMetadata", &PinchSettings::keepMetadata},
    {"Enlarge", &PinchSettings::enlarge},
    {"KeepDate", &PinchSettings::keepDate},
    {"Fast", &PinchSettings::fast},
};
constexpr AddedIntKey kIntKeys[] = {
    {"Quality", &PinchSettings::quality, 1, 100},    {"Width", &PinchSettings::width, 1, kMaxSide},
    {"Height", &PinchSettings::height, 1, kMaxSide}, {"Percent", &PinchSettings::percent, 1, 100},
    {"MaxKB", &PinchSettings::maxKB, 0, kMaxKB},
};
constexpr AddedTextKey kTextKeys[] = {
    {"NamePattern", &PinchSettings::namePattern},
    {"OutputFolder", &PinchSettings::outputFolder},
};

}  // namespace

PinchSettings LoadSettings(const std::string& fileName) {
  const TIniText ini = TIniText::FromFile(fileName);
  // d holds PinchSettings' own defaults, so a missing added key leaves the same value as a fresh
  // struct.
  const PinchSettings d;
  PinchSettings s;
  s.maximum = std::clamp(ini.ReadInteger(kSection, "Dim", 200), 0, 1200);
  // The range -1..9 covers every SaveAs enumerator, so the cast always names one; Action (-1..2)
  // and Mode (0..5) are clamped the same way.
  s.saveAs = static_cast<SaveAs>(std::clamp(ini.ReadInteger(kSection, "SaveAs", 0), -1, 9));
  s.frame = ini.ReadBool(kSection, "Frame", true);
  s.openInViewer = ini.ReadBool(kSection, "View", false);
  s.border = ini.ReadBool(kSection, "Border", true);
  s.frameWidth = std::clamp(ini.ReadInteger(kSection, "Fram_Width", 5), 1, 20);
  s.action = static_cast<Action>(std::clamp(ini.ReadInteger(kSection, "Action", 2), -1, 2));
  for (const AddedBoolKey& k : kBoolKeys) s.*k.field = ini.ReadBool(kSection, k.key, d.*k.field);
  for (const AddedIntKey& k : kIntKeys)
    s.*k.field = std::clamp(ini.ReadInteger(kSection, k.key, d.*k.field), k.low, k.high);
  for (const AddedTextKey& k : kTextKeys) s.*k.field = ini.ReadString(kSection, k.key, d.*k.field);
  s.mode = static_cast<SizeMode>(
      std::clamp(ini.ReadInteger(kSection, "Mode", static_cast<int>(d.mode)), 0, 5));
  return s;
}

void SaveSettings(const std::string& fileName, const PinchSettings& s) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"Dim", std::to_string(s.maximum)},
      {"SaveAs", std::to_string(static_cast<int>(s.saveAs))},
      {"Frame", s.frame ? "1" : "0"},
      {"View", s.openInViewer ? "1" : "0"},
      {"Border", s.border ? "1" : "0"},
      {"Fram_Width", std::to_string(s.frameWidth)},
      {"Action", std::to_string(static_cast<int>(s.action))},
  };
  // An added key is written when it differs from its default, or when the
  // file has it already (so that going back to the default is kept): a file
  // of someone who never used them stays as it always was.
  const TIniText ini = TIniText::FromFile(fileName);
  const PinchSettings d;
  // A default value is still written when the file already has the key. Otherwise the old
  // non-default line would survive the write, and the next load would bring it back.
  auto add = [&](const char* key, const std::string& value, bool isDefault) {
    if (!isDefault || ini.HasKey(kSection, key)) keys.emplace_back(key, value);
  };
  for (const AddedBoolKey& k : kBoolKeys)
    add(k.key, s.*k.field ? "1" : "0", s.*k.field == d.*k.field);
  add("Mode", std::to_string(static_cast<int>(s.mode)), s.mode == d.mode);
  for (const AddedIntKey& k : kIntKeys)
    add(k.key, std::to_string(s.*k.field), s.*k.field == d.*k.field);
  for (const AddedTextKey& k : kTextKeys) add(k.key, s.*k.field, s.*k.field == d.*k.field);
  // Every key goes in one call, so the file is replaced once.
  TIniFile(fileName).WriteStrings(kSection, keys);
}

std::string SaveSettingsWithFallback(std::string& fileName, const PinchSettings& settings) {
  try {
    SaveSettings(fileName, settings);
    return {};
  } catch (const EIniFileException&) {
    const std::string fallback = FallbackSettingsFileName();
    // When the file that failed is the fallback itself, there is nothing left to try.
    if (fileName == fallback) throw;
    MakeParentFolders(fallback);
    bool saved = true;
    try {
      SaveSettings(fallback, settings);
    } catch (const EIniFileException&) {
      saved = false;
    }
    // This bare throw runs inside the outer handler, so it rethrows the first file's error rather
    // than the fallback's.
    if (!saved) throw;  // the first error: the file the user knows about
    const std::string note = Fmt(kMovedNote, fileName.c_str(), fallback.c_str());
    // Updating the caller's name makes every later save in this run go to the fallback directly.
    fileName = fallback;
    return note;
  }
}

}  // namespace pinchpic
