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

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

void MakeParentFolders(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
}

}  // namespace

std::string FallbackSettingsFileName() {
  std::string base;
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
  MakeParentFolders(fallback);
  return fallback;
}

PinchSettings LoadSettings(const std::string& fileName) {
  const TIniText ini = TIniText::FromFile(fileName);
  PinchSettings s;
  s.maximum = std::clamp(ini.ReadInteger(kSection, "Dim", 200), 0, 1200);
  s.saveAs = static_cast<SaveAs>(std::clamp(ini.ReadInteger(kSection, "SaveAs", 0), -1, 5));
  s.frame = ini.ReadBool(kSection, "Frame", true);
  s.openInViewer = ini.ReadBool(kSection, "View", false);
  s.border = ini.ReadBool(kSection, "Border", true);
  s.frameWidth = std::clamp(ini.ReadInteger(kSection, "Fram_Width", 5), 1, 20);
  s.action = static_cast<Action>(std::clamp(ini.ReadInteger(kSection, "Action", 2), -1, 2));
  s.upright = ini.ReadBool(kSection, "Upright", false);
  s.colorManaged = ini.ReadBool(kSection, "ColorManaged", false);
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
  // The opt-in keys are written when switched on only: a file of someone who
  // never used them stays as it always was, and one who did keeps his line
  // (an edited 0 is left as it is, a 1 is rewritten as 1).
  if (s.upright) keys.emplace_back("Upright", "1");
  if (s.colorManaged) keys.emplace_back("ColorManaged", "1");
  TIniFile(fileName).WriteStrings(kSection, keys);
}

std::string SaveSettingsWithFallback(std::string& fileName, const PinchSettings& settings) {
  try {
    SaveSettings(fileName, settings);
    return {};
  } catch (const EIniFileException&) {
    const std::string fallback = FallbackSettingsFileName();
    if (fileName == fallback) throw;
    MakeParentFolders(fallback);
    bool saved = true;
    try {
      SaveSettings(fallback, settings);
    } catch (const EIniFileException&) {
      saved = false;
    }
    if (!saved) throw;  // the first error: the file the user knows about
    const std::string note = Fmt(kMovedNote, fileName.c_str(), fallback.c_str());
    fileName = fallback;
    return note;
  }
}

}  // namespace pinchpic
