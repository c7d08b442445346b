/*
 * Resolves a program name on PATH and starts it with the environment merged with extra entries.
 * The program is either left running fully detached from us or waited for to get its exit status.
 * All argument and environment arrays are built before fork, so the child side only makes system
 * calls before exec.
 */
#include "app/desktop/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pinchpic {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Our environment with extra entries replacing those of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra "PATH=..." does not replace "PATHX=...". An entry with
    // no '=' gives npos + 1 = 0, an empty name, which any extra entry matches, so it is dropped
    // whenever extra is non-empty.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra)
      if (x.compare(0, name.size(), name) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into strings, so strings must outlive the result and not change size.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string FindExecutable(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing empty element run once: "/usr/bin:" gives "/usr/bin", then "", which is
  // skipped like any relative folder.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    // An empty PATH element means the current folder; we never run from there.
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = dir + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnvironment, int standardOutput) {
  const std::string resolved = FindExecutable(program);
  if (resolved.empty()) return false;
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argStrings = args.empty() ? std::vector<std::string>{program} : args;
  std::vector<std::string> envStrings = MergedEnvironment(extraEnvironment);
  std::vector<char*> argv = CStrings(argStrings);
  std::vector<char*> envp = CStrings(envStrings);

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) and the parent reads end-of-file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  // Keep the pipe clear of the standard descriptors, which the grandchild replaces.
  for (int& fd : report) {
    // A descriptor 0, 1 or 2 would be overwritten by the grandchild's dup2 calls and lose the
    // report channel, so it is moved to 3 or above.
    if (fd >= 3) continue;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = lifted;
  }
  if (report[0] < 0 || report[1] < 0) {
    for (int fd : report)
      if (fd >= 0) ::close(fd);
    return false;
  }

  // Double fork: the child starts a new session, forks the grandchild and exits at once, so
  // waitpid below returns quickly and the grandchild, reparented, leaves no zombie behind.
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    // A failed second fork makes the child exit with 1, which the parent turns into false.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // The blocked-signal mask and ignored dispositions survive exec, so both are reset for the new
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dflt, nullptr);
    ::sigaction(SIGCHLD, &dflt, nullptr);
    if (::chdir("/") != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(standardOutput >= 0 ? standardOutput : null, 1);
    ::dup2(null, 2);
    // No descriptor of ours (display connection, files being written) goes along.
    const unsigned keep = static_cast<unsigned>(report[1]);
    // Everything except 0-2 and report[1] is closed; the check skips an empty range when report[1]
    // is 3.
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0u, 0);
    ::execve(resolved.c_str(), argv.data(), envp.data());
    // Only reached when execve failed; its errno goes through the pipe.
    const int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // This waits only for the short-lived child, not the program itself.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // read returns 0 (end-of-file) only when exec closed the pipe; a written errno or a read error
  // gives a non-zero count and false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

// Returns the program's exit status, 127 when exec fails, and -1 when it is not found, fork or
// waitpid fails, or it ends by a signal. Standard error is left shared with ours.
int RunAndWait(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnvironment) {
  const std::string resolved = FindExecutable(program);
  if (resolved.empty()) return -1;
  std::vector<std::string> argStrings = args.empty() ? std::vector<std::string>{program} : args;
  std::vector<std::string> envStrings = MergedEnvironment(extraEnvironment);
  std::vector<char*> argv = CStrings(argStrings);
  std::vector<char*> envp = CStrings(envStrings);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close_range(3, ~0u, 0);
    ::execve(resolved.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pinchpic
