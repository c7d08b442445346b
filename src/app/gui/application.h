// The GUI part's start: the platform choice, the application object, the
// Ctrl key, the window and the message loop; and the single message box the
// core asks for.
#pragma once

#include <optional>
#include <string>

namespace pinchpic {

// Qt's platform list: xcb, then wayland, then offscreen, unless the user chose
// one; a user's choice gets the same fallbacks appended, so that a platform
// that cannot start (Wayland without a compositor) neither aborts nor hangs.
void ChooseQtPlatform();

// Runs the settings window (or, started with a file and no Ctrl, the invisible
// run as the core would); returns the exit status: 0, 1 after any reported
// error, 2 when the window cannot be shown for want of a display.
int RunApplication(int argc, char** argv);

// When the core started this process to show one message box, shows it and
// returns 0 (3 when there is no display to show it on); otherwise nullopt.
std::optional<int> MaybeShowMessageBox(int argc, char** argv);

// Takes the core's hand-over variables: the core executable's path (for the
// settings file and the context menus) and whether Ctrl was held.
void AdoptCoreEnvironment();

}  // namespace pinchpic
