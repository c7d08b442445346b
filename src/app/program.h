// The core program: the command line, the run modes, and the invisible run.
// It uses no GUI toolkit; the settings window, message boxes on a display and
// the clipboard holder are the GUI part's (pinchpic-gui), started only when a
// run needs them.
#pragma once

#include <string>
#include <vector>

namespace pinchpic {

// The files, each made absolute (file managers may pass names relative to the
// working folder).
std::vector<std::string> ProgramArguments(const std::vector<std::string>& files);
// The same for every argument after the program name (the GUI part is given
// files only).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The text of --help, and of a start without a file where there is no display.
std::string UsageText();
// The text of --version: "pinchpic <version>\n".
std::string VersionText();

// Runs the program on every file argument in turn; returns the exit status: 0
// when all went well (files of a type Pinchpic does not read included), 1 when
// any error was reported (a file that failed, or the settings), 2 for a bad
// option or value (one line on standard error, nothing written) and for a
// start without a file where no window can be shown. Starting the window
// replaces this process by the GUI part.
int RunProgram(int argc, char** argv);

}  // namespace pinchpic
