// Text for metafile playback: faces matched by name (the common Windows
// faces to their metric-compatible Liberation twins, others through
// fontconfig), heights and widths in the system's font conventions, and
// 8-bit text decoded from its character set.
#pragma once

#include <cairo.h>

#include <string>

#include "metafile/device_context.h"

namespace pinchpic::metafile {

struct TextPlacement {
  Affine logicalToDevice;
  Affine deviceToOutput;  // for device points (pixel centres)
  int textAlign = 0;
  double charExtra = 0;
  bool opaqueBackground = false;
  TColor textColor = clBlack, bkColor = clWhite;
  bool antialias = true;
};

// Draws the run onto cr (clipping already set) and returns its advance along
// the baseline in logical units.
double DrawTextRun(cairo_t* cr, const FontObject& font, const TextRun& run,
                   const TextPlacement& placement);

// The family asked of fontconfig for a face name.
std::string MapFaceName(const std::string& face);

// 8-bit text as Unicode: the Symbol encoding for symbol fonts, else Windows-1252.
std::u32string DecodeAnsiText(const std::string& bytes, const FontObject& font);
// Wide text as Unicode (surrogate pairs joined; symbol fonts' private-use
// codes mapped like their 8-bit codes).
std::u32string DecodeWideText(const std::u16string& text, const FontObject& font);

}  // namespace pinchpic::metafile
