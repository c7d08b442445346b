#include "app/desktop/display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace pinchpic {

namespace {

bool NonEmpty(const char* value) {
  return value != nullptr && *value != '\0';
}

// A platform chosen for Qt that shows nothing: then nothing of ours is shown either.
bool HeadlessPlatformChosen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!NonEmpty(platform)) return false;
  const std::string first = std::string(platform).substr(0, std::strcspn(platform, ";:"));
  return first == "offscreen" || first == "minimal";
}

// libxcb's entry points, looked up at run time: the program does not load the
// library (and the ones it pulls in) when there is no X display to ask.
struct Xcb {
  decltype(&xcb_connect) connect;
  decltype(&xcb_connection_has_error) hasError;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_get_setup) getSetup;
  decltype(&xcb_setup_roots_iterator) rootsIterator;
  decltype(&xcb_screen_next) screenNext;
  decltype(&xcb_query_pointer) queryPointer;
  decltype(&xcb_query_pointer_reply) queryPointerReply;
};

template <typename F>
bool Find(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// Connects to the X display; on success tells whether Ctrl is held (the
// modifier mask the server reports with the pointer's state).
bool ProbeX11(bool& ctrlDown) {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  Xcb x{};
  const bool found = Find(library, "xcb_connect", x.connect) &&
                     Find(library, "xcb_connection_has_error", x.hasError) &&
                     Find(library, "xcb_disconnect", x.disconnect) &&
                     Find(library, "xcb_get_setup", x.getSetup) &&
                     Find(library, "xcb_setup_roots_iterator", x.rootsIterator) &&
                     Find(library, "xcb_screen_next", x.screenNext) &&
                     Find(library, "xcb_query_pointer", x.queryPointer) &&
                     Find(library, "xcb_query_pointer_reply", x.queryPointerReply);
  bool usable = false;
  if (found) {
    int screenNumber = 0;
    xcb_connection_t* connection = x.connect(nullptr, &screenNumber);
    if (connection != nullptr && x.hasError(connection) == 0) {
      usable = true;
      xcb_screen_iterator_t screens = x.rootsIterator(x.getSetup(connection));
      for (int i = 0; i < screenNumber && screens.rem > 0; ++i) x.screenNext(&screens);
      if (screens.rem > 0) {
        xcb_query_pointer_reply_t* reply = x.queryPointerReply(
            connection, x.queryPointer(connection, screens.data->root), nullptr);
        if (reply != nullptr) {
          ctrlDown = (reply->mask & XCB_MOD_MASK_CONTROL) != 0;
          std::free(reply);
        }
      }
    }
    if (connection != nullptr) x.disconnect(connection);
  }
  ::dlclose(library);
  return usable;
}

// True when a compositor answers on the Wayland socket.
bool ProbeWayland() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!NonEmpty(name)) return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!NonEmpty(runtime)) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

DisplayState ProbeDisplay() {
  DisplayState state;
  if (HeadlessPlatformChosen()) return state;
  if (NonEmpty(std::getenv("DISPLAY")) && ProbeX11(state.ctrlDown)) {
    state.kind = DisplayState::Kind::X11;
  } else if (ProbeWayland()) {
    state.kind = DisplayState::Kind::Wayland;
  }
  return state;
}

}  // namespace pinchpic
