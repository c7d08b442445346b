/*
 * Gives the core executable's path, read from /proc/self/exe unless SetProgramPath stored another,
 * and derives the GUI executable's path from that path's folder. The override is a function-local
 * static, so it only takes effect for calls made after SetProgramPath.
 */
#include "app/desktop/program_files.h"

#include <unistd.h>

#include <climits>

namespace pinchpic {

namespace {

std::string& OverriddenPath() {
  static std::string path;
  return path;
}

std::string RunningExecutable() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the string is built from exactly the n bytes returned.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string ProgramPath() {
  if (!OverriddenPath().empty()) return OverriddenPath();
  return RunningExecutable();
}

void SetProgramPath(std::string path) {
  OverriddenPath() = std::move(path);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string GuiProgramPath() {
  const std::string core = ProgramPath();
  if (core.empty()) return {};
  const std::string folder = FolderOf(core);
  // For a core at /pinchpic the folder is "/", dropped here so the result is /pinchpic-gui rather
  // than //pinchpic-gui.
  return (folder == "/" ? "" : folder) + "/" + kGuiProgramName;
}

}  // namespace pinchpic
