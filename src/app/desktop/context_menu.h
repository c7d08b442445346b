// The "Pinch this image" entry in the file managers' context menus, offered
// through per-user files (scripts, actions, service menus, an "Open With" entry).
#pragma once

#include <string>

namespace pinchpic {

// True when our registration exists (the "Open With" desktop entry is present).
bool ContextMenuRegistered();
// Writes every file of the registration that is missing; an existing registration
// is never rewritten. Failures are not reported.
void RegisterContextMenu();
// Removes every file of the registration and only our block of the Thunar actions.
void UnregisterContextMenu();
// What every start does: registers when nothing is registered, then repairs
// entries of ours whose program no longer exists and updates those written in
// an earlier form (see RepairContextMenuAt).
void EnsureContextMenu();

// The per-user folders the file managers read: $XDG_DATA_HOME (~/.local/share)
// and $XDG_CONFIG_HOME (~/.config), resolved as Qt and GLib do: a non-empty
// value as it is, else the cleaned $HOME (or "/") with the default below it.
struct ContextMenuLocations {
  std::string dataHome;
  std::string configHome;
};
ContextMenuLocations DefaultContextMenuLocations();
// The program the entries run: the core executable (see ProgramPath).
std::string RunningExecutable();

// The three operations for given folders and executable (the ones above use the
// user's folders and the running program).
bool ContextMenuRegisteredAt(const ContextMenuLocations& where);
void RegisterContextMenuAt(const ContextMenuLocations& where, const std::string& executable);
void UnregisterContextMenuAt(const ContextMenuLocations& where);
// Rewrites, for executable, each entry of ours whose program (or whose
// launcher script's program) no longer exists, so that moving the program
// does not leave menus pointing nowhere. Entries an earlier version wrote to
// run the program once per selected file are brought to today's form (the
// whole selection in one run) when they run executable itself; other entries
// naming a program that exists stay as they are, and the user's own files and
// Thunar actions are never touched. Failures are not reported.
void RepairContextMenuAt(const ContextMenuLocations& where, const std::string& executable);

}  // namespace pinchpic
