// The caller's side of the player: the platform's TMetafile draws through
// MetafileEntries(), linked or loaded.
#include <algorithm>

#include "metafile/metafile_player.h"
#include "metafile/player_module.h"
#include "platform/metafile.h"

namespace pinchpic {

namespace {

// Frees the module's result however the drawing ends.
class DrawnMetafile {
 public:
  // Keeps only a reference to the entries, so the table MetafileEntries() returned has to outlive
  // this guard.
  explicit DrawnMetafile(const PinchpicMetafileEntries& entries) : m_entries(entries) {}
  // Runs on every way out of DrawThroughEntries, an exception included, so the module gets back
  // its pixels and report even when the drawing fails.
  ~DrawnMetafile() { m_entries.release(&result); }
  DrawnMetafile(const DrawnMetafile&) = delete;
  DrawnMetafile& operator=(const DrawnMetafile&) = delete;
  // Starts zeroed, so the result the destructor hands to release is well defined before draw fills
  // it.
  PinchpicDrawnMetafile result{};

 private:
  const PinchpicMetafileEntries& m_entries;
};

std::shared_ptr<TBitmap> DrawThroughEntries(std::span<const std::uint8_t> data, TGraphic& owner) {
  const PinchpicMetafileEntries& entries = MetafileEntries();
  DrawnMetafile drawn(entries);
  // The module draws, and its status and report go to TakeModuleReport with owner before any pixel
  // is read.
  TakeModuleReport(drawn.result.report, entries.draw(data.data(), data.size(), &drawn.result),
                   &owner);
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(drawn.result.width, drawn.result.height);
  // Rows are packed without padding: a width of 10 gives 30 bytes per row, and row y starts at
  // pixels + 30 * y.
  const std::size_t row = 3 * static_cast<std::size_t>(drawn.result.width);
  for (int y = 0; y < drawn.result.height; ++y)
    std::copy_n(drawn.result.pixels + row * y, row, bitmap->ScanLine(y));
  return bitmap;
}

}  // namespace

void InstallMetafilePlayer() {
  SetMetafilePlayer(DrawThroughEntries);
}

}  // namespace pinchpic
