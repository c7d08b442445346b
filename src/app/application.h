// Program start: the platform choice, the application object, the Ctrl key,
// the window and the message loop.
#pragma once

#include <string>
#include <vector>

namespace pinchpic {

// The command-line arguments after the program name, the first made absolute
// (file managers may pass names relative to the working folder).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Runs the program; returns the exit status (0, or 1 after any reported error).
int RunApplication(int argc, char** argv);

}  // namespace pinchpic
