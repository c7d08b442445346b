// LZW decoder for GIF image data: reads the minimum code size byte and the data
// sub-blocks and turns them into colour indices.
//
// Two roads. DecodeImageData decodes straight from a stream into a frame's
// whole pixel buffer. The reader instead takes each frame's image data whole
// (ReadImageData: the sub-blocks are walked, not decoded) and decodes it when
// the pixels are wanted (DecodeImageValues), so frames nobody looks at cost
// only their compressed bytes, and a frame costs no more than its data can fill.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/checked_math.h"
#include "platform/streams.h"

namespace pinchpic {

// Receives the decoder's warnings (recoverable damage).
using TDecoderWarning = std::function<void(const char* message)>;

// The most values LZW data can give: a 12-bit code stands for a string of at
// most 4096 values.
inline constexpr PixelsPerByte kLzwDensity{8192, 3};

// Decodes one frame's image data, the stream positioned at its minimum code
// size byte. pixels holds width x height bytes, already filled with the value
// that pixels the data does not reach keep. Interlaced data is written to its
// final rows. Damaged data ends decoding early (with warnings where the data
// runs out); "Circular decoder table entry" is raised for a table entry that
// names itself. The stream is left after the data's terminator when the data
// was read to its end.
void DecodeImageData(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     const TDecoderWarning& warn);

// Reads one frame's image data without decoding it: the minimum code size byte
// and every sub-block up to and including the zero-length terminator (or the
// end of the stream), returned in the same layout. A sub-block longer than the
// rest of the stream warns "Premature end of data" and is kept with the bytes
// that are there (its size byte corrected). Empty when the stream has ended.
std::vector<std::uint8_t> ReadImageData(TStream& stream, const TDecoderWarning& warn);

// Decodes image data as ReadImageData returns it into at most `count` values,
// in the order of the data (an interlaced frame's rows come pass by pass; see
// InterlacedDataRow). Fewer values come back when the data ends early. Memory
// follows the data: nothing is reserved beyond what it can describe.
std::vector<std::uint8_t> DecodeImageValues(std::span<const std::uint8_t> data, std::uint64_t count,
                                            const TDecoderWarning& warn);

// The position in the data of row y of an interlaced frame of the given height
// (rows 0, 8, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3, ...).
int InterlacedDataRow(int y, int height);

}  // namespace pinchpic
