// Whether the run has a display, and the Ctrl key at start, found without a
// GUI toolkit: an X11 display is asked directly through libxcb (loaded only
// when DISPLAY is set), a Wayland display by connecting to its socket.
#pragma once

namespace pinchpic {

struct DisplayState {
  enum class Kind { None, X11, Wayland };
  Kind kind = Kind::None;
  // Ctrl held right now; only X11 tells (Wayland gives the keyboard's state
  // to the focused window only).
  bool ctrlDown = false;
  bool Usable() const { return kind != Kind::None; }
};

// Looks at DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM: a platform set to
// "offscreen" or "minimal" means no display; a display that cannot be reached
// (a dead server, a stale socket) counts as none.
DisplayState ProbeDisplay();

}  // namespace pinchpic
