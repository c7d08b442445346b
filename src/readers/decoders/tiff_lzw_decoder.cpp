#include "readers/decoders/tiff_lzw_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pinchpic {

namespace {
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kNoCode = 4096;
constexpr unsigned kTableSize = 4096;
}  // namespace

namespace {

// Copies n bytes written earlier (the source starts before the target) and
// answers the new end of the output. Short strings, the common case, are
// copied as one or two 8-byte words when the target has room for them; the
// bytes past the string are rewritten by the strings that follow, or cleared
// when the data ends.
inline std::size_t CopyEarlier(std::uint8_t* data, std::size_t out, std::size_t from, std::size_t n,
                               std::size_t room) {
  n = std::min(n, room - out);
  if (n <= 16 && out + 16 <= room) {
    // The string's own bytes all lie before out, so no store below changes them.
    std::uint64_t word;
    std::memcpy(&word, data + from, 8);
    std::memcpy(data + out, &word, 8);
    if (n > 8) {
      std::memcpy(&word, data + from + 8, 8);
      std::memcpy(data + out + 8, &word, 8);
    }
    return out + n;
  }
  for (std::size_t i = 0; i < n; ++i) data[out + i] = data[from + i];
  return out + n;
}

}  // namespace

void TTIFFLZWDecoder::Unpack(std::span<const std::uint8_t>& source,
                             std::span<std::uint8_t>& target) {
  // Every string of the table has been written to the target before: the
  // string of a new entry is the previous code's output and the byte after
  // it. So an entry is kept as the place of its string in the target (and its
  // first byte), and a code is decoded by copying that string, not by
  // following links. Entries 0..255 are the single bytes themselves. An entry
  // not made since the start of the strip reads as empty (its bytes 0), so a
  // code met right after a clear reads defined values.
  struct Entry {
    std::uint32_t start;
    std::uint16_t length;
    std::uint8_t first;
  };
  std::array<Entry, kTableSize> table;
  table.fill({0, 0, 0});

  unsigned width = 9, widthMask = 511, nextFree = kFirstFreeCode, previous = kNoCode;
  std::uint8_t firstByte = 0;
  std::uint32_t bits = 0;  // the accumulator, filled from the top
  unsigned bitsHeld = 0;
  // The previous code's output: where it starts, how long it is, its first byte.
  std::size_t previousStart = 0, previousLength = 0;
  std::uint8_t previousFirst = 0;
  const std::uint8_t* const packed = source.data();
  const std::size_t packedSize = source.size();
  std::uint8_t* const data = target.data();
  const std::size_t room = target.size();
  std::size_t in = 0, out = 0;
  const auto drop = [&] { DropUnpacked(source, in, target, out); };

  while (in < packedSize && out < room) {
    bits |= std::uint32_t{packed[in++]} << (24 - bitsHeld);
    bitsHeld += 8;
    while (bitsHeld >= width) {
      const unsigned code = bits >> (32 - width);
      bits <<= width;
      bitsHeld -= width;

      if (code == kEndCode) {
        in = packedSize;  // ends both loops
        break;
      }
      if (code == kClearCode) {
        width = 9, widthMask = 511, nextFree = kFirstFreeCode, previous = kNoCode;
        continue;
      }
      if (code > nextFree) break;  // dropped; go on with the next input byte
      const std::size_t start = out;
      if (previous == kNoCode) {
        // One byte: the code's own, or the last byte of an entry's string.
        const Entry& e = table[code];
        firstByte = code < 256 ? static_cast<std::uint8_t>(code)
                               : (e.length ? data[e.start + e.length - 1] : 0);
        data[out++] = firstByte;  // every code starts with room for a byte
        if (out >= room) return drop();
        previous = code;
        previousStart = start;
        previousLength = 1;
        previousFirst = firstByte;
        continue;
      }

      std::uint8_t first;
      if (code == nextFree) {
        // The previous string and its own first byte.
        out = CopyEarlier(data, out, previousStart, previousLength, room);
        if (out < room) data[out++] = firstByte;
        first = previousFirst;
      } else if (code < 256) {
        first = static_cast<std::uint8_t>(code);
        data[out++] = first;
      } else {
        const Entry& e = table[code];
        first = e.first;
        out = CopyEarlier(data, out, e.start, e.length, room);
      }
      firstByte = first;
      if (out >= room) return drop();  // the strip is full; its last string may be cut

      if (nextFree < kTableSize) {
        // The previous output and the first byte of this one, which follows it.
        table[nextFree] = {static_cast<std::uint32_t>(previousStart),
                           static_cast<std::uint16_t>(previousLength + 1), previousFirst};
        ++nextFree;
        if (nextFree == widthMask && width < 12) {
          ++width;
          widthMask = (1u << width) - 1;
        }
      }
      previous = code;
      previousStart = start;
      previousLength = out - start;
      previousFirst = first;
    }
  }
  // The words copied past the last string are cleared again.
  std::fill(data + out, data + std::min(out + 16, room), std::uint8_t{0});
  drop();
}

}  // namespace pinchpic
