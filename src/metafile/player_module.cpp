#include "metafile/player_module.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "metafile/metafile_player.h"
#include "platform/exceptions.h"
#include "platform/warnings.h"

namespace {

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pinchpic_draw_metafile(
    const unsigned char* data, std::size_t size, PinchpicDrawnMetafile* result) {
  using namespace pinchpic;
  *result = PinchpicDrawnMetafile{};
  try {
    WarningCollector warnings;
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
    if (owner.Incomplete()) result->incomplete = Copy(owner.IncompleteReason());
    std::string lines;
    for (const std::string& warning : warnings.Warnings()) lines += warning + "\n";
    if (!lines.empty()) result->warnings = Copy(lines);
    return 1;
  } catch (const Exception& e) {
    result->error = Copy(e.Message());
  } catch (const std::bad_alloc&) {
    result->error = Copy(msg::kOutOfMemory);
  } catch (const std::exception& e) {
    result->error = Copy(e.what());
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) void pinchpic_release_metafile(
    PinchpicDrawnMetafile* result) {
  std::free(result->pixels);
  std::free(result->error);
  std::free(result->incomplete);
  std::free(result->warnings);
  *result = PinchpicDrawnMetafile{};
}
