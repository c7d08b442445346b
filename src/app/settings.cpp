#include "app/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/inifile.h"

namespace pinchpic {

namespace {

constexpr const char* kSection = "Settings";

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string ConfigHomeSettings() {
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

}  // namespace

std::string ReplaceExtensionWithDat(const std::string& exe) {
  const auto slash = exe.find_last_of('/');
  const auto dot = exe.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return exe + ".dat";
  return exe.substr(0, dot) + ".dat";
}

std::string SettingsFileName() {
  const std::string exe = ExecutablePath();
  if (!exe.empty()) {
    const std::string beside = ReplaceExtensionWithDat(exe);
    std::error_code ec;
    const auto folder = std::filesystem::path(beside).parent_path();
    if (std::filesystem::is_regular_file(beside, ec) || ::access(folder.c_str(), W_OK) == 0)
      return beside;
  }
  const std::string fallback = ConfigHomeSettings();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(fallback).parent_path(), ec);
  return fallback;
}

PinchSettings LoadSettings(const std::string& fileName) {
  TIniFile ini(fileName);
  PinchSettings s;
  s.maximum = std::clamp(ini.ReadInteger(kSection, "Dim", 200), 0, 1200);
  s.saveAs = std::clamp(ini.ReadInteger(kSection, "SaveAs", 0), -1, 5);
  s.frame = ini.ReadBool(kSection, "Frame", true);
  s.openInViewer = ini.ReadBool(kSection, "View", false);
  s.border = ini.ReadBool(kSection, "Border", true);
  s.frameWidth = std::clamp(ini.ReadInteger(kSection, "Fram_Width", 5), 1, 20);
  s.action = std::clamp(ini.ReadInteger(kSection, "Action", 2), -1, 2);
  return s;
}

void SaveSettings(const std::string& fileName, const PinchSettings& s) {
  TIniFile ini(fileName);
  ini.WriteInteger(kSection, "Dim", s.maximum);
  ini.WriteInteger(kSection, "SaveAs", s.saveAs);
  ini.WriteBool(kSection, "Frame", s.frame);
  ini.WriteBool(kSection, "View", s.openInViewer);
  ini.WriteBool(kSection, "Border", s.border);
  ini.WriteInteger(kSection, "Fram_Width", s.frameWidth);
  ini.WriteInteger(kSection, "Action", s.action);
}

}  // namespace pinchpic
