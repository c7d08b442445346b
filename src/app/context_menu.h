// The "Pinch this image" entry in the file managers' context menus, offered
// through per-user files (scripts, actions, service menus, an "Open With" entry).
#pragma once

namespace pinchpic {

// True when our registration exists (the "Open With" desktop entry is present).
bool ContextMenuRegistered();
// Writes every file of the registration that is missing; an existing registration
// is never rewritten. Failures are not reported.
void RegisterContextMenu();
// Removes every file of the registration and only our block of the Thunar actions.
void UnregisterContextMenu();

}  // namespace pinchpic
