/*
 * Puts a bitmap on the display's clipboard by handing it to a separate GUI holder process. The
 * image is encoded as a 24-bit BMP into a private temporary file. That path reaches the detached
 * holder through an environment variable, together with the core program's path. The holder reads
 * and deletes the file through TakeHandOverFile and reports on a pipe, which PutImageOnClipboard
 * polls until a fixed deadline. Failures surface as EClipboardUnavailable or EClipboardException.
 */
#include "app/desktop/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/desktop/program_files.h"
#include "app/desktop/spawn.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// TakeHandOverFile accepts only file names starting with this prefix.
constexpr const char* kHolderFilePrefix = "pinchpic-clipboard-";
// How long we wait for the holder to own the clipboard; starting the GUI
// toolkit on a busy machine can take a while.
constexpr int kHandOverTimeoutMs = 15000;

constexpr const char* kNoDisplay = "there is no display";
constexpr const char* kNoHolder = "%s is missing";
constexpr const char* kNotTaken = "the display's clipboard did not take it";

// Requires an absolute path to an existing folder owned by the effective user; its mode is not
// checked.
bool IsOwnPrivateFolder(const char* path) {
  struct stat st {};
  return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid();
}

// Where the hand-over file goes: the user's runtime folder when there is one.
std::string HandOverFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsOwnPrivateFolder(runtime)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored in favour of /tmp.
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Reads the holder's answer from fd until it says it holds the clipboard, it
// closes its end, or the time is up.
bool WaitForHolder(int fd) {
  std::string said;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The time left is recomputed on each pass, so interruptions and partial reads never stretch
    // the 15-second total.
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout (0) or a real error ends the wait as failure.
    if (ready <= 0) return false;
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file means the holder closed the pipe or exited without reporting readiness.
    if (got <= 0) return false;
    said.append(buffer, static_cast<std::size_t>(got));
    // The text is accumulated because the marker can arrive split across several reads.
    if (said.find(kHolderReady) != std::string::npos) return true;
  }
}

}  // namespace

std::string WriteHandOverFile(TBitmap& copy) {
  TMemoryStream bmp;
  WriteBmp24(bmp, copy);
  // mkostemp replaces XXXXXX with a unique suffix and creates the file with mode 0600.
  std::string path = HandOverFolder() + "/" + kHolderFilePrefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  const bool ok = WriteAll(fd, bmp.Bytes());
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

bool TakeHandOverFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const std::size_t slash = path.find_last_of('/');
  // The path must be absolute and its last component must carry the hand-over prefix.
  if (path.empty() || path[0] != '/' || slash == std::string::npos ||
      path.compare(slash + 1, std::strlen(kHolderFilePrefix), kHolderFilePrefix) != 0)
    return false;
  // O_NOFOLLOW makes the open fail when the last component is a symlink.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool mine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 077) == 0;
  if (!mine) {
    ::close(fd);
    return false;
  }
  ::unlink(path.c_str());
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // A file that shrank after fstat leaves done short, giving false.
  return done == bytes.size();
}

void PutImageOnClipboard(TBitmap& copy, bool haveDisplay) {
  if (!haveDisplay) throw EClipboardUnavailable(kNoDisplay);
  const std::string holder = GuiProgramPath();
  if (FindExecutable(holder).empty()) throw EClipboardUnavailable(Fmt(kNoHolder, kGuiProgramName));
  const std::string file = WriteHandOverFile(copy);
  if (file.empty()) throw EClipboardException("Cannot write the copy for the clipboard");
  // answer[0] is the read end kept here; answer[1] is the write end the holder inherits.
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    ::unlink(file.c_str());
    throw EClipboardException("Cannot start the clipboard holder");
  }
  const bool started = SpawnDetached(
      holder, {kGuiProgramName},
      {std::string(kHolderVariable) + "=" + file, std::string(kCoreVariable) + "=" + ProgramPath()},
      answer[1]);
  ::close(answer[1]);
  const bool held = started && WaitForHolder(answer[0]);
  ::close(answer[0]);
  // Once the holder has started it owns the file, so it is removed here only when the spawn
  // failed.
  if (!started) ::unlink(file.c_str());
  if (!held) throw EClipboardUnavailable(kNotTaken);
}

}  // namespace pinchpic
