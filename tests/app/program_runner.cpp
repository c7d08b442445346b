/*
 * Runs a program as a child through fork and execvpe. RunProgram sends the child's standard output
 * through a pipe and its standard error through a pipe or a pseudo-terminal, drains both with poll
 * until each one closes, then reaps the child for its exit status. StartProgram puts both streams
 * on /dev/null and returns at once, leaving the wait to WaitProgram, so callers can have several
 * runs going together. EnvironmentWithoutDisplay builds the small environment these runs are
 * given.
 */
#include "app/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pinchpic::test {

namespace {

// The pointers point into the strings' own buffers, so the vector passed in must outlive the
// result and must not change meanwhile. The closing nullptr ends the list as exec expects.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Forks and execs run; the child's stdout and stderr go to outFd and errFd
// (-1: /dev/null). errIsTerminal makes the child a session leader so that
// the terminal on errFd can be its controlling one.
pid_t Launch(const ProgramRun& run, int outFd, int errFd, bool errIsTerminal) {
  // The wrapper's words come first, so cArgv[0] is the wrapper when one is given. For example,
  // wrapper {"timeout", "60"} makes the command line timeout 60 <exe> <args>.
  std::vector<std::string> argv = run.wrapper;
  argv.push_back(run.exe.string());
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = run.environment;
  std::vector<char*> cArgv = CStrings(argv);
  // Both arrays are built in the parent before fork, so the child only redirects, changes folder
  // and calls exec.
  std::vector<char*> cEnv = CStrings(env);
  const std::string folder = run.folder.string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (errIsTerminal) ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(outFd >= 0 ? outFd : null, 1);
  ::dup2(errFd >= 0 ? errFd : null, 2);
  ::close_range(3, ~0u, 0);
  // A failed chdir exits with 126 and a failed exec with 127. WaitProgram returns these as the
  // status, so a test sees them as ordinary exit codes.
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
  ::execvpe(cArgv[0], cArgv.data(), cEnv.data());
  ::_exit(127);
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  ProgramResult result;
  int out[2];
  // On any setup failure the result keeps status -1 and empty output, and no child is started.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  int errRead = -1, errWrite = -1;
  if (run.stderrIsTerminal) {
    errRead = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (errRead < 0 || ::grantpt(errRead) != 0 || ::unlockpt(errRead) != 0) return result;
    // All descriptors here carry O_CLOEXEC, so only the copies that Launch puts on 1 and 2 survive
    // into the program.
    errWrite = ::open(::ptsname(errRead), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return result;
    errRead = err[0], errWrite = err[1];
  }
  // The parent drops its writing ends right after the launch. A read can only see end-of-file once
  // every writer is closed, so without this the loop below would never finish.
  const pid_t pid = Launch(run, out[1], errWrite, run.stderrIsTerminal);
  ::close(out[1]);
  ::close(errWrite);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // This counts the streams still open. The loop ends only when both the output and the error
  // stream have closed.
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores. revents also reports a hang-up, and the
      // read that follows returns 0 and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A terminal whose other side has closed answers EIO instead of end-of-file.
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  // The wait comes after both streams are drained, so a child that fills a pipe cannot block on it
  // while the parent waits.
  result.status = WaitProgram(pid);
  if (run.stderrIsTerminal) std::erase(result.err, '\r');  // the terminal's line endings
  return result;
}

pid_t StartProgram(const ProgramRun& run) {
  return Launch(run, -1, -1, false);
}

// pid -1 from a failed fork gives -1 without waiting. The call retries when a signal interrupts
// it, and a child ended by a signal also gives -1.
int WaitProgram(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result holds no DISPLAY or WAYLAND_DISPLAY. PATH comes from this process, or falls back to
// /usr/bin:/bin when unset. LC_ALL=C keeps the child's messages in the C locale.
std::vector<std::string> EnvironmentWithoutDisplay(const std::filesystem::path& home) {
  const char* path = std::getenv("PATH");
  return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(), "LC_ALL=C"};
}

}  // namespace pinchpic::test
