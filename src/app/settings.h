// The settings file: the seven choices of the window, kept in the "Settings"
// section of a small INI file.
#pragma once

#include <string>

#include "app/services.h"

namespace pinchpic {

// Where the settings live. Beside the core executable (its path with the
// extension replaced by ".dat") when they can be written there: the file is
// writable, or it is missing and the folder is writable (a portable copy keeps
// its settings beside it). Otherwise the fallback file
// $XDG_CONFIG_HOME/pinchpic/pinchpic.dat (default ~/.config/...), except that
// a read-only file beside the executable is still read until the fallback
// file exists.
std::string SettingsFileName();
// $XDG_CONFIG_HOME/pinchpic/pinchpic.dat, or ~/.config/pinchpic/pinchpic.dat.
std::string FallbackSettingsFileName();

// exe with the part from its file name's last dot replaced by ".dat" (appended
// when the file name has no dot).
std::string ReplaceExtensionWithDat(const std::string& exe);

// Reads the seven keys, and the opt-in Upright and ColorManaged (default 0),
// from one reading of the file; missing or unreadable values give the
// defaults, and the ranges are applied (Dim 0..1200, SaveAs -1..5,
// Fram_Width 1..20, Action -1..2).
PinchSettings LoadSettings(const std::string& fileName);

// Writes the seven keys in order (Dim, SaveAs, Frame, View, Border,
// Fram_Width, Action), then Upright and ColorManaged when they are on, with
// one replacement of the file, keeping its other keys and sections. A failed
// write raises "Unable to write to <file>" and leaves the file as it was.
void SaveSettings(const std::string& fileName, const PinchSettings& settings);

// SaveSettings, and when fileName cannot be written, the fallback file
// instead: fileName then becomes the fallback and the result is a note for
// the user saying so. "" when fileName was written. Raises the first error
// when neither can be written.
std::string SaveSettingsWithFallback(std::string& fileName, const PinchSettings& settings);

}  // namespace pinchpic
