/*
 * Registers and removes the context-menu entries by writing per-user files under the data and
 * config folders. Each public operation builds a ContextMenuFiles from the locations. It creates
 * missing files with O_EXCL, so nothing already present is overwritten, and edits only our block
 * of Thunar's shared actions file by reading it, changing the text and renaming a temporary file
 * over it. Whether the menu is registered is judged by the "Open With" desktop entry alone. The
 * default folders come from Qt's writable locations and the executable from /proc/self/exe.
 */
#include "app/context_menu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/context_menu_files.h"

namespace pinchpic {

namespace {

std::string Location(QStandardPaths::StandardLocation location) {
  // encodeName turns the QString into the local 8-bit file-name bytes the POSIX calls below
  // expect; an undeterminable location gives "", which the register and unregister functions treat
  // as "do nothing".
  return QFile::encodeName(QStandardPaths::writableLocation(location)).toStdString();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat, so a dangling symlink still counts as present and CreateFile is never tried through it.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular desktop entry also counts as registered.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates the folders of path's parent; new folders get mode 0700 & umask, as
// the base-directory rules ask for the user's data and configuration folders.
bool MakeParentFolders(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // No slash, or only the root slash as in "/a", leaves no folder to create.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  // Something at the folder's path that is not a folder fails the whole chain.
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeParentFolders(folder)) return false;
  // EEXIST covers a folder made by someone else between the stat and the mkdir.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure so the loop cannot spin forever.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes a new file (never replacing one) with exactly the given mode.
bool CreateFile(const std::string& path, const std::string& text, mode_t mode) {
  if (!MakeParentFolders(path)) return false;
  // O_EXCL fails when anything, a symlink included, is already at path; mode 0600 keeps the
  // content private until fchmod sets the final mode, which the umask does not alter.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0;
  // A half-written file is removed so the next registration sees it missing and tries again.
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Replaces path's content through a temporary file and a rename, so a reader
// never sees half a file; the file keeps its mode.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary file sits beside the target so the rename stays on one filesystem and replaces
  // the file in one step; mkostemp fills in the XXXXXX.
  std::string temp = path + ".pinchpic-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadFile(const std::string& path, mode_t& mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Refuses anything that is not a regular file or is larger than 16 MiB (1 << 24 bytes).
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 24)) {
    ::close(fd);
    return std::nullopt;
  }
  // Setuid, setgid and sticky bits are kept along with the permissions so ReplaceFile can put them
  // back.
  mode = st.st_mode & 07777;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Adds our action to the Thunar actions file, keeping everything else in it.
void RegisterThunarAction(const std::string& path, const std::string& action) {
  mode_t mode = 0644;
  const std::optional<std::string> current = ReadFile(path, mode);
  // An actions file that exists but cannot be read as text is left alone; only an absent path gets
  // a fresh file holding just our action.
  if (!current) {
    if (!Exists(path)) CreateFile(path, ThunarActionsFile(action), 0644);
    return;
  }
  std::optional<std::string> merged = ThunarAddAction(*current, action);
  // nullopt means our action is already there or the file has no actions element, and the file
  // stays unchanged.
  if (merged) ReplaceFile(path, *merged, mode);
}

void UnregisterThunarAction(const std::string& path) {
  mode_t mode = 0644;
  const std::optional<std::string> current = ReadFile(path, mode);
  if (!current) return;
  std::optional<std::string> reduced = ThunarRemoveAction(*current);
  if (reduced) ReplaceFile(path, *reduced, mode);
}

}  // namespace

ContextMenuLocations DefaultContextMenuLocations() {
  return ContextMenuLocations{Location(QStandardPaths::GenericDataLocation),
                              Location(QStandardPaths::GenericConfigLocation)};
}

std::string RunningExecutable() {
  char buffer[PATH_MAX + 1];
  // readlink does not add a terminating NUL, so the returned count is used as the length; failure
  // yields "".
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool ContextMenuRegisteredAt(const ContextMenuLocations& where) {
  return IsRegularFile(ContextMenuFiles(where).openWith);
}

void RegisterContextMenuAt(const ContextMenuLocations& where, const std::string& executable) {
  if (executable.empty() || where.dataHome.empty() || where.configHome.empty()) return;
  const ContextMenuFiles files(where);
  // Paths the launchers cannot quote go through a small script at a plain path.
  std::string command = executable;
  // From here on the entries name the launcher script rather than the executable itself.
  if (NeedsLauncherScript(executable)) {
    if (!Exists(files.launcher)) CreateFile(files.launcher, LauncherScript(executable), 0755);
    command = files.launcher;
  }
  const struct {
    const std::string& path;
    std::string text;
    mode_t mode;
  } entries[] = {
      {files.openWith, OpenWithEntry(command), 0644},
      {files.kdeServiceMenu, KdeServiceMenu(command), 0755},
      {files.nemoAction, NemoAction(command), 0644},
      {files.nautilusScript, ContextMenuScript(command), 0755},
      {files.cajaScript, ContextMenuScript(command), 0755},
  };
  // Only missing files are written: an existing registration is never rewritten.
  for (const auto& entry : entries)
    if (!Exists(entry.path)) CreateFile(entry.path, entry.text, entry.mode);
  // Thunar's file is merged rather than created because it may hold the user's own actions.
  RegisterThunarAction(files.thunarActions, ThunarAction(command));
}

void UnregisterContextMenuAt(const ContextMenuLocations& where) {
  if (where.dataHome.empty() || where.configHome.empty()) return;
  const ContextMenuFiles files(where);
  // Unlink results are ignored, so files already gone do not stop the rest from being removed.
  for (const std::string* path : {&files.openWith, &files.kdeServiceMenu, &files.nemoAction,
                                  &files.nautilusScript, &files.cajaScript, &files.launcher})
    ::unlink(path->c_str());
  UnregisterThunarAction(files.thunarActions);
}

bool ContextMenuRegistered() {
  return ContextMenuRegisteredAt(DefaultContextMenuLocations());
}

void RegisterContextMenu() {
  RegisterContextMenuAt(DefaultContextMenuLocations(), RunningExecutable());
}

void UnregisterContextMenu() {
  UnregisterContextMenuAt(DefaultContextMenuLocations());
}

}  // namespace pinchpic
