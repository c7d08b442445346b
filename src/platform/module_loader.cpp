/*
 * Opens an on-demand module library by trying the same three candidate paths in turn, and keeps
 * the first library that exports every requested entry. ModuleEntry then looks entries up by name
 * on the handle that OpenModule returned.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace pinchpic {

namespace {

std::string ExecutableFolder() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

void* OpenModule(const std::string& fileName, const std::string& relativeToProgram,
                 const std::string& builtPath, std::initializer_list<const char*> entries) {
  const std::string folder = ExecutableFolder();
  for (const std::string& path :
       {folder + "/" + fileName, relativeToProgram.empty() ? "" : folder + "/" + relativeToProgram,
        builtPath}) {
    if (path.empty() || path.back() == '/') continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    bool complete = true;
    // An empty entries list accepts the first library that opens. A library missing any entry is
    // closed and the next path is tried.
    for (const char* entry : entries) complete = complete && ::dlsym(handle, entry) != nullptr;
    if (complete) return handle;
    ::dlclose(handle);
  }
  return nullptr;
}

void* ModuleEntry(void* module, const char* entry) {
  return ::dlsym(module, entry);
}

}  // namespace pinchpic
