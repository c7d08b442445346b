#include "app/desktop/viewer.h"

#include <filesystem>

#include "app/desktop/spawn.h"

namespace pinchpic {

bool OpenInViewer(const std::string& path) {
  // An absolute path can never be taken for an option or a URL by xdg-open.
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).string();
    if (ec) return false;
  }
  // Detached, stdio on /dev/null: a caller capturing our output never waits for
  // the viewer, and xdg-open (which may block until the viewer exits) is never waited on.
  return SpawnDetached("xdg-open", {"xdg-open", absolute});
}

}  // namespace pinchpic
