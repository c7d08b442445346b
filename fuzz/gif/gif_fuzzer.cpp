// The GIF load road on arbitrary bytes: LoadFromStream, then the composite
// bitmap through TBitmap::Assign. Only the codec's own exceptions may leave it.
// Pictures are held to 2^20 pixels here (frames through the frame budget, the
// screen before the composite) so that the runs explore the parsing and
// decoding instead of zero-filling half-gigabyte buffers; the size limits
// themselves are covered by the unit tests.
#include <cstddef>
#include <cstdint>

#include "gif/gif_image.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinchpic;
  constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 20;
  TGIFImage gif;
  gif.FramePixelBudget = kFuzzPixels;
  gif.OnCodecWarning = [](TPersistent*, int, const std::string&) {};
  try {
    TSpanStream stream(std::span<const std::uint8_t>(data, size));
    gif.LoadFromStream(stream);
  } catch (const Exception&) {
    // A failed load keeps the frames read so far; they must still render.
  }
  if (static_cast<std::uint64_t>(gif.Width()) * static_cast<std::uint64_t>(gif.Height()) >
      kFuzzPixels)
    return 0;
  try {
    TBitmap bitmap;
    bitmap.Assign(&gif);
  } catch (const Exception&) {
  }
  return 0;
}
