// The metafile player as an on-demand module (platform/module_boundary.h):
// a program that never meets a metafile loads neither cairo nor the
// libraries it brings (fonts, X11). InstallMetafilePlayer()
// (metafile_player.h) gives the platform's TMetafile a player that draws
// through these entries, wherever they come from.
#pragma once

#include <cstddef>

#include "platform/module_boundary.h"

extern "C" {

// One drawn metafile. Pixels: 3 * width bytes per row (blue, green, red), the
// top row first; the module owns them until the release entry.
struct PinchpicDrawnMetafile {
  int width;
  int height;
  unsigned char* pixels;  // null when the metafile could not be drawn
  PinchpicModuleReport report;
};

struct PinchpicMetafileEntries {
  // Draws the metafile file data[0..size) onto white: 1 with a picture, -1
  // with report.error.
  int (*draw)(const unsigned char* data, std::size_t size, PinchpicDrawnMetafile* result);
  void (*release)(PinchpicDrawnMetafile* result);
};

// The module's one exported function.
const PinchpicMetafileEntries* pinchpic_metafile_entries();
}

namespace pinchpic {
// The entries: linked (metafile_direct.cpp) or from the module loaded on
// first use (metafile_loader.cpp). Raises EInvalidGraphic naming the module
// when it cannot be loaded.
const PinchpicMetafileEntries& MetafileEntries();
}  // namespace pinchpic

// The module's file name, and its one entry point's name.
inline constexpr const char* kMetafileModuleName = "pinchpic-metafile.so";
inline constexpr const char* kMetafileEntriesName = "pinchpic_metafile_entries";
