// The metafile player: draws Windows metafiles (WMF, placeable or not) and
// enhanced metafiles (EMF) onto white, with cairo. InstallMetafilePlayer()
// hands it to the platform's TMetafile, which stays free of any drawing
// library.
//
// Picture size: an enhanced metafile's frame (0.01 mm) at 96 dpi, or its
// bounds when the frame is empty; the frame's area fills the picture. A
// placeable Windows metafile's bounding box at its units per inch, scaled to
// 96 dpi; a Windows metafile without that header takes the window its set-up
// records give (one logical unit per pixel), or else the extent of what it
// draws. A Windows metafile shows what it draws: the extent of its drawing
// fills the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/bitmap.h"

namespace pinchpic {

struct MetafileRenderOptions {
  // Output size; 0 x 0 means the metafile's own picture size.
  int width = 0, height = 0;
  // Antialiased shapes and text, as a screen shows them; off, shapes on the
  // pixel grid come out exactly.
  bool antialias = true;
};

struct MetafileSize {
  int width = 0, height = 0;
};

// The picture size of the metafile in pixels. Raises EInvalidGraphic with a
// message naming the fault for files that cannot be played.
MetafileSize MetafilePictureSize(std::span<const std::uint8_t> data);

// Draws the metafile onto a new white 24-bit bitmap. Recoverable damage gives
// warnings through GraphicWarning; records that end early mark owner
// incomplete (or give a warning when there is no owner).
std::unique_ptr<TBitmap> RenderMetafile(std::span<const std::uint8_t> data,
                                        const MetafileRenderOptions& options = {},
                                        TGraphic* owner = nullptr);

// Makes TMetafile play every metafile it cannot show by itself through
// RenderMetafile, reached through MetafileEntries() (player_module.h): the
// linked player or its module, loaded on first use. Call once at start-up.
void InstallMetafilePlayer();

}  // namespace pinchpic
