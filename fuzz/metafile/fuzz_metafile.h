// Shared body of the metafile fuzz targets: the bytes are loaded the way the
// program loads a dropped file (start-up registration, then the registry's
// class for the extension reads them), then turned into the working bitmap.
// Errors of the program's own kinds are expected; a crash, a sanitizer report,
// a hang or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bitmapstuff/bitmapstuff.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "formats/format_table.h"

// fontconfig and cairo keep their font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

namespace pinchpic::fuzz {

inline int LoadAndDraw(const char* extension, const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    // Pictures of at most 2^18 pixels keep each run fast.
    SetImagePixelLimit(std::uint64_t{1} << 18);
    SetWarningHandler([](const std::string&) {});
    RegisterAllFormats();
    return true;
  }();
  (void)ready;
  TSpanStream stream(std::span<const std::uint8_t>(data, size));
  try {
    TPicture picture;
    picture.LoadFromStream(stream, extension);
    TGraphic& graphic = *picture.Graphic();
    if (graphic.Width() > 0 && graphic.Height() > 0) GraphicToBitmap(graphic);
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace pinchpic::fuzz
