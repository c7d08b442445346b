// The module's side of the metafile player's entries.
#include "metafile/player_module.h"

#include <cstdlib>
#include <cstring>

#include "metafile/metafile_player.h"
#include "platform/exceptions.h"

namespace {

int DrawMetafile(const unsigned char* data, std::size_t size, PinchpicDrawnMetafile* result) {
  using namespace pinchpic;
  *result = PinchpicDrawnMetafile{};
  return GuardModuleCall(result->report, [&] {
    TBitmap owner;  // takes the mark of a drawing that ended early
    const std::unique_ptr<TBitmap> bitmap =
        RenderMetafile(std::span<const std::uint8_t>(data, size), {}, &owner);
    const int width = bitmap->Width(), height = bitmap->Height();
    // The bitmap already holds this many bytes, so the product fits.
    const std::size_t row = 3 * static_cast<std::size_t>(width);
    auto* pixels = static_cast<unsigned char*>(std::malloc(row * height + 1));
    if (pixels == nullptr) throw EOutOfMemory();
    for (int y = 0; y < height; ++y) std::memcpy(pixels + row * y, bitmap->ScanLine(y), row);
    result->width = width;
    result->height = height;
    result->pixels = pixels;
    if (owner.Incomplete()) result->report.incomplete = ModuleText(owner.IncompleteReason());
    return 1;
  });
}

void ReleaseMetafile(PinchpicDrawnMetafile* result) {
  std::free(result->pixels);
  pinchpic::ReleaseModuleReport(result->report);
  *result = PinchpicDrawnMetafile{};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PinchpicMetafileEntries*
pinchpic_metafile_entries() {
  static const PinchpicMetafileEntries entries{DrawMetafile, ReleaseMetafile};
  return &entries;
}
