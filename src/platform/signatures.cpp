#include "platform/signatures.h"

#include <array>
#include <cstdint>
#include <span>

#include "platform/byte_reader.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// Up to N bytes from the stream's position; the position is restored.
template <std::size_t N>
std::span<const std::uint8_t> Peek(TStream& stream, std::array<std::uint8_t, N>& buffer) {
  const std::int64_t start = stream.Position();
  std::int64_t got = 0;
  while (got < static_cast<std::int64_t>(N)) {
    const std::int64_t n = stream.Read(buffer.data() + got, static_cast<std::int64_t>(N) - got);
    if (n <= 0) break;
    got += n;
  }
  stream.SetPosition(start);
  return std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got));
}

bool StartsWith(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  if (data.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (const std::uint8_t b : prefix)
    if (data[i++] != b) return false;
  return true;
}

}  // namespace

bool RecognizesBmpStream(TStream& stream) {
  std::array<std::uint8_t, 18> buffer;
  const auto head = Peek(stream, buffer);
  if (head.size() < buffer.size() || !StartsWith(head, {'B', 'M'})) return false;
  // "BM" alone starts many text files; the info header's size must be one of
  // the known header versions.
  const std::uint32_t headerSize = ByteReader(head).at(14).u32le();
  for (const std::uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
    if (headerSize == known) return true;
  return false;
}

bool RecognizesIconStream(TStream& stream) {
  std::array<std::uint8_t, 6> buffer;
  const auto head = Peek(stream, buffer);
  if (head.size() < buffer.size()) return false;
  ByteReader r(head);
  return r.u16le() == 0 && r.u16le() == 1 && r.u16le() > 0;
}

bool RecognizesJpegStream(TStream& stream) {
  std::array<std::uint8_t, 3> buffer;
  return StartsWith(Peek(stream, buffer), {0xFF, 0xD8, 0xFF});
}

bool RecognizesGifStream(TStream& stream) {
  std::array<std::uint8_t, 6> buffer;
  const auto head = Peek(stream, buffer);
  return StartsWith(head, {'G', 'I', 'F', '8', '7', 'a'}) ||
         StartsWith(head, {'G', 'I', 'F', '8', '9', 'a'});
}

bool RecognizesPngStream(TStream& stream) {
  std::array<std::uint8_t, 8> buffer;
  return StartsWith(Peek(stream, buffer), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}

bool RecognizesMetafileStream(TStream& stream) {
  std::array<std::uint8_t, 44> buffer;
  const auto head = Peek(stream, buffer);
  // Placeable Windows metafile key.
  if (StartsWith(head, {0xD7, 0xCD, 0xC6, 0x9A})) return true;
  if (head.size() >= 6) {
    // Plain Windows metafile: memory or disk type, a 9-word header, version 1 or 3.
    ByteReader r(head);
    const std::uint16_t type = r.u16le(), words = r.u16le(), version = r.u16le();
    if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
      return true;
  }
  // Enhanced metafile: the header record (type 1) with " EMF" at offset 40.
  if (head.size() < buffer.size()) return false;
  ByteReader r(head);
  return r.u32le() == 1 && r.at(40).u32le() == 0x464D4520;
}

}  // namespace pinchpic
