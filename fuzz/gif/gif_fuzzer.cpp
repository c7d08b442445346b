// The GIF load road on arbitrary bytes: LoadFromStream, then the composite
// bitmap through TBitmap::Assign. Only the codec's own exceptions may leave it.
#include <cstddef>
#include <cstdint>

#include "gif/gif_image.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinchpic;
  TGIFImage gif;
  gif.OnCodecWarning = [](TPersistent*, int, const std::string&) {};
  try {
    TSpanStream stream(std::span<const std::uint8_t>(data, size));
    gif.LoadFromStream(stream);
  } catch (const Exception&) {
    // A failed load keeps the frames read so far; they must still render.
  }
  try {
    TBitmap bitmap;
    bitmap.Assign(&gif);
  } catch (const Exception&) {
  }
  return 0;
}
