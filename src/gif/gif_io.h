// Small stream helpers shared by the GIF reader and writer. Every multi-byte
// number in a GIF file is little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/streams.h"

namespace pinchpic::gifio {

// The next byte, or -1 at the end of the stream.
inline int ReadByteOrEnd(TStream& stream) {
  std::uint8_t b;
  return stream.Read(&b, 1) == 1 ? b : -1;
}

// A header or record of n bytes read whole (ReadRecord); a stream that holds
// fewer, or a field read past the record, raises "Premature end of data".
ByteRecord ReadGIFRecord(TStream& stream, std::size_t n);

// Exact read: a short read raises GIFException("Premature end of data").
void ReadExact(TStream& stream, void* buffer, std::int64_t count);
std::uint8_t ReadU8(TStream& stream);
std::uint16_t ReadU16(TStream& stream);
std::uint32_t ReadU32(TStream& stream);
// Skips count bytes by reading them; a short read raises "Premature end of data".
void SkipExact(TStream& stream, std::int64_t count);
// Steps back one byte (the byte just read is read again).
inline void StepBack(TStream& stream) {
  stream.Seek(-1, TSeekOrigin::soCurrent);
}

inline void WriteU8(TStream& stream, std::uint8_t value) {
  stream.WriteBuffer(&value, 1);
}
void WriteU16(TStream& stream, std::uint16_t value);
void WriteU32(TStream& stream, std::uint32_t value);

// Writes each line as sub-blocks of at most 255 bytes (an empty line writes
// nothing), then the terminator.
void WriteTextBlocks(TStream& stream, const std::vector<std::string>& lines);
// Reads sub-blocks until a zero size byte or the end of the stream; each
// sub-block becomes one line. A short sub-block raises "Premature end of data".
std::vector<std::string> ReadTextBlocks(TStream& stream);

inline std::uint16_t LE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace pinchpic::gifio
