// InstallMetafilePlayer for the core program: the player lives in a module
// (pinchpic-metafile.so) that is loaded the first time a metafile needs
// drawing, so that a start that never meets one loads no cairo.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "metafile/metafile_player.h"
#include "metafile/player_module.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/warnings.h"

#ifndef PINCHPIC_METAFILE_MODULE_RELATIVE
#define PINCHPIC_METAFILE_MODULE_RELATIVE ""
#endif
#ifndef PINCHPIC_METAFILE_MODULE_BUILT
#define PINCHPIC_METAFILE_MODULE_BUILT ""
#endif

namespace pinchpic {

namespace {

constexpr const char* kNoModule = "Cannot draw metafiles: %s is missing";

struct Module {
  decltype(&pinchpic_draw_metafile) draw = nullptr;
  decltype(&pinchpic_release_metafile) release = nullptr;
};

std::string ExecutableFolder() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

// Beside the program (the build tree), where an installation puts it relative
// to the program, and where this build made it (a program copied elsewhere).
const Module& LoadModule() {
  static const Module module = [] {
    Module m;
    const std::string folder = ExecutableFolder();
    for (const std::string& path :
         {folder + "/" + kMetafileModuleName, folder + "/" + PINCHPIC_METAFILE_MODULE_RELATIVE,
          std::string(PINCHPIC_METAFILE_MODULE_BUILT)}) {
      if (path.empty() || path.back() == '/') continue;
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      m.draw = reinterpret_cast<decltype(m.draw)>(::dlsym(handle, kMetafileDrawEntry));
      m.release = reinterpret_cast<decltype(m.release)>(::dlsym(handle, kMetafileReleaseEntry));
      if (m.draw && m.release) break;  // the module stays loaded for the program's run
      m = Module{};
      ::dlclose(handle);
    }
    return m;
  }();
  if (module.draw == nullptr) throw EInvalidGraphic(Fmt(kNoModule, kMetafileModuleName));
  return module;
}

// Frees the module's result however the drawing ends.
class DrawnMetafile {
 public:
  explicit DrawnMetafile(const Module& module) : m_module(module) {}
  ~DrawnMetafile() { m_module.release(&result); }
  DrawnMetafile(const DrawnMetafile&) = delete;
  DrawnMetafile& operator=(const DrawnMetafile&) = delete;
  PinchpicDrawnMetafile result{};

 private:
  const Module& m_module;
};

std::shared_ptr<TBitmap> DrawThroughModule(std::span<const std::uint8_t> data, TGraphic& owner) {
  const Module& module = LoadModule();
  DrawnMetafile drawn(module);
  if (module.draw(data.data(), data.size(), &drawn.result) == 0 || drawn.result.pixels == nullptr)
    throw EInvalidGraphic(drawn.result.error ? drawn.result.error : "Cannot draw the metafile");
  if (drawn.result.warnings != nullptr) {
    const std::string lines = drawn.result.warnings;
    for (std::size_t start = 0, end; start < lines.size(); start = end + 1) {
      end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      GraphicWarning(lines.substr(start, end - start));
    }
  }
  if (drawn.result.incomplete != nullptr) owner.SetIncomplete(drawn.result.incomplete);
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(drawn.result.width, drawn.result.height);
  const std::size_t row = 3 * static_cast<std::size_t>(drawn.result.width);
  for (int y = 0; y < drawn.result.height; ++y)
    std::copy_n(drawn.result.pixels + row * y, row, bitmap->ScanLine(y));
  return bitmap;
}

}  // namespace

void InstallMetafilePlayer() {
  SetMetafilePlayer(DrawThroughModule);
}

}  // namespace pinchpic
