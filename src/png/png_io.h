// Big-endian integers and chunk framing on streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"
#include "png/png_chunk.h"

namespace pinchpic {

inline std::uint32_t LoadU32BE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}
inline std::uint16_t LoadU16BE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void StoreU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Reads as many of count bytes as the stream still has; returns how many.
inline std::size_t ReadUpTo(TStream& stream, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t got = stream.Read(buffer + done, static_cast<std::int64_t>(count - done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Exact read of a big-endian 32-bit number (EReadError when the stream ends).
inline std::uint32_t ReadU32BE(TStream& stream) {
  std::uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return LoadU32BE(bytes);
}

// Writes one framed chunk: length, type, data, CRC-32 of type and data. Write
// failures raise EWriteError.
inline void WriteChunk(TStream& stream, const TChunkType& type, const std::uint8_t* data,
                       std::uint32_t size) {
  std::uint8_t head[8];
  StoreU32BE(head, size);
  for (int i = 0; i < 4; ++i) head[4 + i] = type[i];
  stream.WriteBuffer(head, 8);
  if (size > 0) stream.WriteBuffer(data, size);
  std::uint8_t crc[4];
  StoreU32BE(crc, ChunkCrc(type, data, size));
  stream.WriteBuffer(crc, 4);
}

}  // namespace pinchpic
