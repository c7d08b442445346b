// The settings file: the seven choices of the window, kept in the "Settings"
// section of a small INI file.
#pragma once

#include <string>

#include "app/services.h"

namespace pinchpic {

// The largest side a copy may be given (Width, Height, the command line's sizes).
inline constexpr int kMaxSide = 16384;
// The largest target file size in KiB (MaxKB): one GiB.
inline constexpr int kMaxKB = 1 << 20;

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

// Reads the design's seven keys and the added ones (Upright, ColorManaged,
// KeepTransparency, KeepMetadata, Quality, Mode, Width, Height, Percent,
// Enlarge, NamePattern, OutputFolder, KeepDate, MaxKB, Fast) from one reading
// of the file; missing or unreadable values give the defaults of
// PinchSettings, and the ranges are applied (Dim 0..1200, SaveAs -1..9,
// Fram_Width 1..20, Action -1..2, Mode 0..5, Quality and Percent 1..100,
// Width and Height 1..16384, MaxKB 0..2^20).
PinchSettings LoadSettings(const std::string& fileName);

// Writes the seven keys in order (Dim, SaveAs, Frame, View, Border,
// Fram_Width, Action), then each added key that differs from its default or
// is in the file already, with one replacement of the file, keeping its other keys and sections. A
// failed write raises "Unable to write to <file>" and leaves the file as it was.
void SaveSettings(const std::string& fileName, const PinchSettings& settings);

// SaveSettings, and when fileName cannot be written, the fallback file
// instead: fileName then becomes the fallback and the result is a note for
// the user saying so. "" when fileName was written. Raises the first error
// when neither can be written.
std::string SaveSettingsWithFallback(std::string& fileName, const PinchSettings& settings);

}  // namespace pinchpic
