#include "app/desktop/context_menu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/desktop/context_menu_files.h"
#include "app/desktop/mime_types.h"
#include "app/desktop/program_files.h"

namespace pinchpic {

namespace {

// The path with repeated separators, "." and ".." folded and no trailing
// separator; an absolute path stays absolute ("/.." is "/").
std::string CleanPath(const std::string& path) {
  if (path.empty()) return path;
  const bool absolute = path.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string cleaned = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) cleaned += (i ? "/" : "") + parts[i];
  return cleaned.empty() ? "." : cleaned;
}

// $variable when it is set and not empty, else the home folder with below appended.
std::string XdgLocation(const char* variable, const char* below) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  const char* home = std::getenv("HOME");
  return CleanPath(home && *home ? home : "/") + below;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

// True when both paths lead to the same file (through links too).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Creates the folders of path's parent; new folders get mode 0700 & umask, as
// the base-directory rules ask for the user's data and configuration folders.
bool MakeParentFolders(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeParentFolders(folder)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes a new file (never replacing one) with exactly the given mode.
bool CreateFile(const std::string& path, const std::string& text, mode_t mode) {
  if (!MakeParentFolders(path)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Replaces path's content through a temporary file and a rename, so a reader
// never sees half a file; the file keeps its mode.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 24)) {
    ::close(fd);
    return std::nullopt;
  }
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
  if (!current) {
    if (!Exists(path)) CreateFile(path, ThunarActionsFile(action), 0644);
    return;
  }
  std::optional<std::string> merged = ThunarAddAction(*current, action);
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
  return ContextMenuLocations{XdgLocation("XDG_DATA_HOME", "/.local/share"),
                              XdgLocation("XDG_CONFIG_HOME", "/.config")};
}

std::string RunningExecutable() {
  return ProgramPath();
}

bool ContextMenuRegisteredAt(const ContextMenuLocations& where) {
  return IsRegularFile(ContextMenuFiles(where).openWith);
}

void RegisterContextMenuAt(const ContextMenuLocations& where, const std::string& executable) {
  if (executable.empty() || where.dataHome.empty() || where.configHome.empty()) return;
  const ContextMenuFiles files(where);
  // Paths the launchers cannot quote go through a small script at a plain path.
  std::string command = executable;
  if (NeedsLauncherScript(executable)) {
    if (!Exists(files.launcher)) CreateFile(files.launcher, LauncherScript(executable), 0755);
    command = files.launcher;
  }
  const struct {
    const std::string& path;
    std::string text;
    mode_t mode;
  } entries[] = {
      {files.openWith, OpenWithEntry(command, RegisteredMimeTypes()), 0644},
      {files.kdeServiceMenu, KdeServiceMenu(command), 0755},
      {files.nemoAction, NemoAction(command), 0644},
      {files.nautilusScript, ContextMenuScript(command), 0755},
      {files.cajaScript, ContextMenuScript(command), 0755},
  };
  // Only missing files are written: an existing registration is never rewritten.
  for (const auto& entry : entries)
    if (!Exists(entry.path)) CreateFile(entry.path, entry.text, entry.mode);
  RegisterThunarAction(files.thunarActions, ThunarAction(command));
}

void UnregisterContextMenuAt(const ContextMenuLocations& where) {
  if (where.dataHome.empty() || where.configHome.empty()) return;
  const ContextMenuFiles files(where);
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

void EnsureContextMenu() {
  const ContextMenuLocations where = DefaultContextMenuLocations();
  if (!ContextMenuRegisteredAt(where)) RegisterContextMenuAt(where, RunningExecutable());
  RepairContextMenuAt(where, RunningExecutable());
}

void RepairContextMenuAt(const ContextMenuLocations& where, const std::string& executable) {
  if (executable.empty() || where.dataHome.empty() || where.configHome.empty()) return;
  const ContextMenuFiles files(where);
  mode_t mode = 0;
  // The program an entry's command ends up running: through our launcher
  // script, the program the script names.
  const std::optional<std::string> launcherText = ReadFile(files.launcher, mode);
  const std::optional<std::string> launcherTarget =
      launcherText ? LauncherTarget(*launcherText) : std::nullopt;
  auto programOf = [&](const std::string& command) -> const std::string& {
    return command == files.launcher && launcherTarget ? *launcherTarget : command;
  };

  std::string command = executable;
  bool launcherReady = false;
  auto newCommand = [&]() -> const std::string& {
    if (!launcherReady && NeedsLauncherScript(executable)) {
      const std::string text = LauncherScript(executable);
      if (!Exists(files.launcher))
        CreateFile(files.launcher, text, 0755);
      else if (launcherText != text)
        ReplaceFile(files.launcher, text, 0755);
      command = files.launcher;
    }
    launcherReady = true;
    return command;
  };
  // The command an entry of ours should have now: the running program's for
  // an entry whose program is gone; its own, in today's form, for an entry an
  // earlier version of this program wrote for one file per run. nullopt for
  // everything else: not ours, current, or an older form that names another
  // program that exists (perhaps an earlier version, which would take only
  // the first of several files).
  auto rewriteWith = [&](const std::optional<std::string>& current,
                         bool older) -> std::optional<std::string> {
    if (!current) return std::nullopt;
    const std::string& program = programOf(*current);
    if (!IsExecutableFile(program)) return newCommand();
    if (older && SameFile(program, executable)) return *current;
    return std::nullopt;
  };

  const struct {
    const std::string& path;
    std::optional<std::string> (*commandOf)(const std::string&, bool*);
    std::string (*make)(const std::string&);
  } entries[] = {
      {files.openWith, DesktopEntryCommand, nullptr},
      {files.kdeServiceMenu, DesktopEntryCommand, KdeServiceMenu},
      {files.nemoAction, NemoActionCommand, NemoAction},
      {files.nautilusScript, ScriptCommand, ContextMenuScript},
      {files.cajaScript, ScriptCommand, ContextMenuScript},
  };
  for (const auto& entry : entries) {
    const std::optional<std::string> text = ReadFile(entry.path, mode);
    if (!text) continue;
    bool older = false;
    const std::optional<std::string> current = entry.commandOf(*text, &older);
    const std::optional<std::string> fresh = rewriteWith(current, older);
    if (!fresh) continue;
    ReplaceFile(entry.path,
                entry.make ? entry.make(*fresh) : OpenWithEntry(*fresh, RegisteredMimeTypes()),
                mode);
  }

  const std::optional<std::string> actions = ReadFile(files.thunarActions, mode);
  if (!actions) return;
  bool older = false;
  const std::optional<std::string> current = ThunarActionCommand(*actions, &older);
  if (const std::optional<std::string> fresh = rewriteWith(current, older)) {
    const std::optional<std::string> without = ThunarRemoveAction(*actions);
    const std::optional<std::string> with =
        without ? ThunarAddAction(*without, ThunarAction(*fresh)) : std::nullopt;
    if (with) ReplaceFile(files.thunarActions, *with, mode);
  }
}

}  // namespace pinchpic
