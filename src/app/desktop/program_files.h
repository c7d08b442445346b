// Where the program's two parts are. The core executable (`pinchpic`) does the
// invisible run and names the settings file and the context-menu entries; the
// settings window, message boxes on a display and the clipboard holder are a
// second executable beside it (`pinchpic-gui`), started only when needed.
#pragma once

#include <string>

namespace pinchpic {

inline constexpr const char* kGuiProgramName = "pinchpic-gui";
// Set by the core for the GUI part it starts: the core executable's path.
inline constexpr const char* kCoreVariable = "PINCHPIC_CORE";

// The core executable: the running program (/proc/self/exe) unless
// SetProgramPath named another. "" when unknown.
std::string ProgramPath();
void SetProgramPath(std::string path);

// The GUI part: pinchpic-gui in the core executable's folder.
std::string GuiProgramPath();

// The folder part of path ("" for a bare name, "/" for the root).
std::string FolderOf(const std::string& path);

}  // namespace pinchpic
