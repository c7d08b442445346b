/*
 * Reads and writes the byte-level pieces of a GIF stream: exact reads, little-endian 16- and
 * 32-bit numbers, skipping, and text carried as size-prefixed sub-blocks ended by a zero byte. The
 * number readers and SkipExact all go through ReadExact, so a short stream raises
 * GIFException("Premature end of data") the same way in each of them.
 */
#include "gif/gif_io.h"

#include "gif/gif_errors.h"

namespace pinchpic::gifio {

ByteRecord ReadGIFRecord(TStream& stream, std::size_t n) {
  return ReadRecord(stream, n, [] { throw GIFException(gifmsg::kPrematureEnd); });
}

void ReadExact(TStream& stream, void* buffer, std::int64_t count) {
  // A zero or negative count reads nothing and never raises.
  if (count <= 0) return;
  if (stream.Read(buffer, count) != count) throw GIFException(gifmsg::kPrematureEnd);
}

std::uint8_t ReadU8(TStream& stream) {
  std::uint8_t b;
  ReadExact(stream, &b, 1);
  return b;
}

std::uint16_t ReadU16(TStream& stream) {
  std::uint8_t b[2];
  ReadExact(stream, b, 2);
  return LE16(b);
}

std::uint32_t ReadU32(TStream& stream) {
  std::uint8_t b[4];
  ReadExact(stream, b, 4);
  // Assembled low byte first: the bytes 01 02 03 04 give 0x04030201.
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

void SkipExact(TStream& stream, std::int64_t count) {
  std::uint8_t scratch[256];
  while (count > 0) {
    // Reads in chunks of at most 256 bytes through the scratch buffer, so 600 bytes are read as
    // 256, 256 and 88.
    const std::int64_t n = count < 256 ? count : 256;
    ReadExact(stream, scratch, n);
    count -= n;
  }
}

void WriteU16(TStream& stream, std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                             static_cast<std::uint8_t>(value >> 8)};
  stream.WriteBuffer(b, 2);
}

void WriteU32(TStream& stream, std::uint32_t value) {
  const std::uint8_t b[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  stream.WriteBuffer(b, 4);
}

void WriteTextBlocks(TStream& stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::size_t pos = 0;
    while (pos < line.size()) {
      // A 600-byte line becomes sub-blocks of 255, 255 and 90 bytes; no line boundary is written,
      // so ReadTextBlocks gives that line back as three strings.
      const std::size_t n = std::min<std::size_t>(line.size() - pos, 255);
      WriteU8(stream, static_cast<std::uint8_t>(n));
      stream.WriteBuffer(line.data() + pos, static_cast<std::int64_t>(n));
      pos += n;
    }
  }
  WriteU8(stream, 0);
}

std::vector<std::string> ReadTextBlocks(TStream& stream) {
  std::vector<std::string> lines;
  // The end of the stream (-1) stops the loop like the zero terminator, with no error.
  for (int size = ReadByteOrEnd(stream); size > 0; size = ReadByteOrEnd(stream)) {
    std::string line(static_cast<std::size_t>(size), '\0');
    ReadExact(stream, line.data(), size);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace pinchpic::gifio
