/*
 * Implements both sides of a module call's report. Inside the module, GuardModuleCall runs the
 * work and turns warnings and thrown errors into malloc'd strings in a PinchpicModuleReport, which
 * ReleaseModuleReport frees. On the caller's side, TakeModuleReport turns that report back into an
 * exception, GraphicWarning calls and an incomplete mark. LoadModuleTable opens the module library
 * and fetches its entry table.
 */
#include "platform/module_boundary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/exceptions.h"
#include "platform/graphic.h"
#include "platform/warnings.h"

namespace pinchpic {

namespace {

// readlink adds no zero byte, so n bounds the string. A path with no slash comes back whole. On
// failure the folder is empty, which makes the first candidate path "/" plus the file name.
std::string ExecutableFolder() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

void Fail(PinchpicModuleReport& report, const std::string& message, bool outOfMemory) {
  report.error = ModuleText(message);
  report.outOfMemory = outOfMemory ? 1 : 0;
}

}  // namespace

char* ModuleText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Warnings become report text only on success; when call throws, the collector and its warnings
// are dropped and only the error is kept. EOutOfMemory is tested before Exception so that it sets
// outOfMemory.
int GuardModuleCall(PinchpicModuleReport& report, const std::function<int()>& call) {
  try {
    WarningCollector warnings;
    const int answer = call();
    std::string lines;
    for (const std::string& warning : warnings.Warnings()) lines += warning + "\n";
    if (!lines.empty()) report.warnings = ModuleText(lines);
    return answer;
  } catch (const EOutOfMemory& e) {
    Fail(report, e.Message(), true);
  } catch (const Exception& e) {
    Fail(report, e.Message(), false);
  } catch (const std::bad_alloc&) {
    Fail(report, msg::kOutOfMemory, true);
  } catch (const std::exception& e) {
    Fail(report, e.what(), false);
  }
  return -1;
}

void ReleaseModuleReport(PinchpicModuleReport& report) {
  std::free(report.error);
  std::free(report.incomplete);
  std::free(report.warnings);
  report = PinchpicModuleReport{};
}

void TakeModuleReport(const PinchpicModuleReport& report, int answer, TGraphic* owner) {
  if (answer < 0) {
    // A failed malloc of the message itself leaves it null.
    const std::string message = report.error ? report.error : msg::kOutOfMemory;
    if (report.outOfMemory || report.error == nullptr) throw EOutOfMemory(message);
    throw EInvalidGraphic(message);
  }
  if (report.warnings != nullptr) {
    const std::string lines = report.warnings;
    // Splits on newlines: "a\nb\n" gives "a" then "b", and the final newline adds no empty line
    // because start then equals the size.
    for (std::size_t start = 0, end; start < lines.size(); start = end + 1) {
      end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      GraphicWarning(lines.substr(start, end - start));
    }
  }
  if (report.incomplete != nullptr && owner != nullptr) owner->SetIncomplete(report.incomplete);
}

const void* LoadModuleTable(const std::string& fileName, const std::string& relativeToProgram,
                            const std::string& builtPath, const char* tableEntry) {
  const std::string folder = ExecutableFolder();
  for (const std::string& path :
       {folder + "/" + fileName, relativeToProgram.empty() ? "" : folder + "/" + relativeToProgram,
        builtPath}) {
    // Skips an empty relativeToProgram or builtPath, and the folder-only path an empty fileName
    // produces.
    if (path.empty() || path.back() == '/') continue;
    // RTLD_LOCAL keeps the module's symbols, its own platform layer included, out of other
    // lookups. A handle that yields a table is never closed, so the module stays loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    using TableFunction = const void* (*)();
    if (auto table = reinterpret_cast<TableFunction>(::dlsym(handle, tableEntry))) {
      if (const void* entries = table()) return entries;
    }
    ::dlclose(handle);
  }
  return nullptr;
}

}  // namespace pinchpic
