// A private X server for end-to-end tests, and helpers to watch the program's
// processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pinchpic::test {

// Starts Xvfb on a free display (it picks one and tells us); stops it when destroyed.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or "" when the server could not be started.
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// Processes running exe (found through /proc, so only copies a test started match).
std::vector<pid_t> ProcessesOf(const std::filesystem::path& exe);

// Polls done() every 50 ms for up to the given time (10 s unless said).
bool WaitUntil(const std::function<bool()>& done, int seconds = 10);

}  // namespace pinchpic::test
