// The metafile player as a module that a program loads when it first meets a
// metafile, so that programs that never draw one do not load cairo and the
// libraries it brings (fonts, X11) at start. Plain C data crosses the
// boundary: the module keeps its own copy of the platform layer.
#pragma once

#include <cstddef>

extern "C" {

// One drawn metafile. Pixels: 3 * width bytes per row (blue, green, red), the
// top row first. Strings end with a zero byte; the module owns everything
// until pinchpic_release_metafile.
struct PinchpicDrawnMetafile {
  int width;
  int height;
  unsigned char* pixels;  // null when the metafile could not be drawn
  char* error;            // the message then
  char* incomplete;       // why the drawing ended early, or null
  char* warnings;         // recoverable damage, one line each, or null
};

// Draws the metafile file data[0..size) onto white. Returns 1 when there is
// a picture, 0 when error says why not.
int pinchpic_draw_metafile(const unsigned char* data, std::size_t size,
                           PinchpicDrawnMetafile* result);
void pinchpic_release_metafile(PinchpicDrawnMetafile* result);
}

// The module's file name, and its entry points' names.
inline constexpr const char* kMetafileModuleName = "pinchpic-metafile.so";
inline constexpr const char* kMetafileDrawEntry = "pinchpic_draw_metafile";
inline constexpr const char* kMetafileReleaseEntry = "pinchpic_release_metafile";
