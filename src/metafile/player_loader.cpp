// InstallMetafilePlayer for the core program: the player lives in a module
// (pinchpic-metafile.so) that is loaded the first time a metafile needs
// drawing, so that a start that never meets one loads no cairo.
#include <algorithm>
#include <string>

#include "metafile/metafile_player.h"
#include "metafile/player_module.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/module_loader.h"
#include "platform/warnings.h"

#ifndef PINCHPIC_METAFILE_MODULE_RELATIVE
// Empty when the build defines no path.
#define PINCHPIC_METAFILE_MODULE_RELATIVE ""
#endif
#ifndef PINCHPIC_METAFILE_MODULE_BUILT
#define PINCHPIC_METAFILE_MODULE_BUILT ""
#endif

namespace pinchpic {

namespace {

// The %s takes the module's file name.
constexpr const char* kNoModule = "Cannot draw metafiles: %s is missing";

// Both pointers stay null until the module is found; a null draw marks a module that could not be
// loaded.
struct Module {
  decltype(&pinchpic_draw_metafile) draw = nullptr;
  decltype(&pinchpic_release_metafile) release = nullptr;
};

const Module& LoadModule() {
  // A function-local static, so the module is opened once, on the first call, and a failed load is
  // remembered rather than tried again.
  static const Module module = [] {
    Module m;
    void* handle =
        OpenModule(kMetafileModuleName, PINCHPIC_METAFILE_MODULE_RELATIVE,
                   PINCHPIC_METAFILE_MODULE_BUILT, {kMetafileDrawEntry, kMetafileReleaseEntry});
    if (handle != nullptr) {
      m.draw = reinterpret_cast<decltype(m.draw)>(ModuleEntry(handle, kMetafileDrawEntry));
      m.release = reinterpret_cast<decltype(m.release)>(ModuleEntry(handle, kMetafileReleaseEntry));
    }
    return m;
  }();
  // Raised on every call while draw is null, not only on the first.
  if (module.draw == nullptr) throw EInvalidGraphic(Fmt(kNoModule, kMetafileModuleName));
  return module;
}

// Frees the module's result however the drawing ends.
class DrawnMetafile {
 public:
  explicit DrawnMetafile(const Module& module) : m_module(module) {}
  // The guard runs even when draw fails or the code below raises, so whatever the module put into
  // result is handed back to it.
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
  // A zero status or missing pixels counts as failure; the module's own error text is used when it
  // gave one.
  if (module.draw(data.data(), data.size(), &drawn.result) == 0 || drawn.result.pixels == nullptr)
    throw EInvalidGraphic(drawn.result.error ? drawn.result.error : "Cannot draw the metafile");
  if (drawn.result.warnings != nullptr) {
    const std::string lines = drawn.result.warnings;
    // Warnings come one per line: "a\nb" gives the warnings "a" and "b", and a trailing newline
    // adds no empty one, because start then equals the size and the loop stops.
    for (std::size_t start = 0, end; start < lines.size(); start = end + 1) {
      end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      GraphicWarning(lines.substr(start, end - start));
    }
  }
  // The module's reason for stopping early is kept on the owner, so the picture is marked
  // incomplete.
  if (drawn.result.incomplete != nullptr) owner.SetIncomplete(drawn.result.incomplete);
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(drawn.result.width, drawn.result.height);
  // Rows are packed without padding, 3 bytes per pixel, and are copied top row first into the
  // matching scan line.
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
