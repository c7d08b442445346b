// The program's composition root for pictures: which class reads which file
// extension, in the order that fixes the registry's filter text (the
// pipeline's extension test searches that text, so order and descriptions
// are part of the behaviour). Everything that loads pictures calls
// RegisterAllFormats once before its first load.
#pragma once

#include <span>

#include "platform/graphic.h"

namespace pinchpic {

// Fills the picture registry in its fixed order: the platform's default rows,
// the platform JPEG rows, the reader family's rows of the table, the GIF and
// PNG codecs' own rows, then the formats read through outside libraries; and
// gives the metafile class its player and the library readers their
// decoding (linked, or loaded on demand: see src/formats/CMakeLists.txt).
// Safe to call more than once; only the first call registers.
void RegisterAllFormats();

// One row of the reader family's table. A row without an individual
// description takes its class's common description, as the last row of that
// class before it gave it.
struct TFormatRow {
  const char* extension;
  const char* commonDescription;      // "" keeps the class's current one
  const char* individualDescription;  // "" for none
  const TGraphicClass& (*graphicClass)();
};

// Registers rows in order with the picture registry. An extension given
// twice in `rows` (any letter case) raises EInvalidGraphic "Attempt to
// register %s twice." before the second one is registered.
void RegisterFamilyRows(std::span<const TFormatRow> rows);

}  // namespace pinchpic
