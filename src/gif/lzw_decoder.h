// LZW decoder for GIF image data: reads the minimum code size byte and the data
// sub-blocks from a stream and writes colour indices into a frame's pixels.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/streams.h"

namespace pinchpic {

// Receives the decoder's warnings (recoverable damage).
using TDecoderWarning = std::function<void(const char* message)>;

// Decodes one frame's image data, the stream positioned at its minimum code
// size byte. pixels holds width x height bytes, already filled with the value
// that pixels the data does not reach keep. Interlaced data is written to its
// final rows. Damaged data ends decoding early (with warnings where the data
// runs out); "Circular decoder table entry" is raised for a table entry that
// names itself. The stream is left after the data's terminator when the data
// was read to its end.
void DecodeImageData(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     const TDecoderWarning& warn);

}  // namespace pinchpic
