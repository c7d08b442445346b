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

// The per-user folders the file managers read: $XDG_DATA_HOME (~/.local/share)
// and $XDG_CONFIG_HOME (~/.config), as Qt and GLib resolve them.
struct ContextMenuLocations {
  std::string dataHome;
  std::string configHome;
};
ContextMenuLocations DefaultContextMenuLocations();
// The path of the running program (from /proc/self/exe); "" when unknown.
std::string RunningExecutable();

// The three operations for given folders and executable (the ones above use the
// user's folders and the running program).
bool ContextMenuRegisteredAt(const ContextMenuLocations& where);
void RegisterContextMenuAt(const ContextMenuLocations& where, const std::string& executable);
void UnregisterContextMenuAt(const ContextMenuLocations& where);

}  // namespace pinchpic
