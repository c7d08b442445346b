/*
 * Runs a private Xvfb process, reads back the display number it chose, and terminates it on
 * destruction. It also finds running processes by their executable path through /proc, and polls a
 * condition until a deadline.
 */
#include "common/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace pinchpic::test {

XvfbServer::XvfbServer() {
  int fds[2];
  // If the pipe fails, m_pid stays -1 and m_display stays empty, so the destructor does nothing.
  if (::pipe(fds) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::dup2(fds[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1), ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[32] = {};
  std::size_t got = 0;
  // Reads one byte at a time up to a newline, end of input, or 31 bytes, so "1\n" becomes ":1". If
  // the child exits without writing, read returns 0 and the display stays empty.
  while (got < sizeof buffer - 1) {
    const ssize_t n = ::read(fds[0], buffer + got, 1);
    if (n <= 0 || buffer[got] == '\n') break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  if (got > 0) m_display = std::string(":").append(buffer, got);
}

XvfbServer::~XvfbServer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
}

std::vector<pid_t> ProcessesOf(const std::filesystem::path& exe) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are process directories.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // The error_code form skips exe links that cannot be read instead of throwing.
    const auto running = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && running == exe) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline, so a condition that turned true during the final sleep
  // still counts.
  return done();
}

}  // namespace pinchpic::test
