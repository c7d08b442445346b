// Opening a saved copy in the user's default viewer.
#pragma once

#include <string>

namespace pinchpic {

// Starts xdg-open on path, detached, with standard input and output on
// /dev/null. Returns false when xdg-open could not be started; never reports.
bool OpenInViewer(const std::string& path);

}  // namespace pinchpic
