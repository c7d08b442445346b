// The settings file: the seven choices of the window, kept in the "Settings"
// section of a small INI file.
#pragma once

#include <string>

#include "app/services.h"

namespace pinchpic {

// The executable's path (from /proc/self/exe) with its extension replaced by
// ".dat" when that file exists or its folder is writable (a portable copy keeps
// its settings beside it); otherwise $XDG_CONFIG_HOME/pinchpic/pinchpic.dat
// (default ~/.config/pinchpic/pinchpic.dat).
std::string SettingsFileName();

// exe with the part from its file name's last dot replaced by ".dat" (appended
// when the file name has no dot).
std::string ReplaceExtensionWithDat(const std::string& exe);

// Reads the seven keys; missing or unreadable values give the defaults, and the
// ranges are applied (Dim 0..1200, SaveAs -1..5, Fram_Width 1..20, Action -1..2).
PinchSettings LoadSettings(const std::string& fileName);

// Writes the seven keys in order: Dim, SaveAs, Frame, View, Border, Fram_Width,
// Action. A failed write raises "Unable to write to <file>"; keys written before
// the failure stay written.
void SaveSettings(const std::string& fileName, const PinchSettings& settings);

}  // namespace pinchpic
