// Opening a saved copy in the user's default viewer.
#pragma once

#include <string>

namespace pinchpic {

// Starts xdg-open on path, detached, with standard input and output on /dev/null;
// falls back to the desktop services when xdg-open is missing. Reports nothing.
void OpenInViewer(const std::string& path);

}  // namespace pinchpic
