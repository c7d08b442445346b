#include "readers/lzw_decoder.h"

#include <array>

namespace pinchpic {

namespace {
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kNoCode = 4096;
constexpr unsigned kTableSize = 4096;
}  // namespace

void TTIFFLZWDecoder::Unpack(std::span<const std::uint8_t>& source,
                             std::span<std::uint8_t>& target) {
  // The string table: entries 0..255 are the single bytes. Entries above are
  // zeroed so that a code met right after a clear reads defined values.
  std::array<std::uint16_t, kTableSize> prefix;
  std::array<std::uint8_t, kTableSize> suffix;
  std::array<std::uint8_t, kTableSize + 1> stack;
  for (unsigned i = 0; i < kTableSize; ++i) {
    prefix[i] = static_cast<std::uint16_t>(i < 256 ? kNoCode : 0);
    suffix[i] = static_cast<std::uint8_t>(i < 256 ? i : 0);
  }

  unsigned width = 9, widthMask = 511, nextFree = kFirstFreeCode, previous = kNoCode;
  std::uint8_t firstByte = 0;
  std::uint32_t bits = 0;  // the accumulator, filled from the top
  unsigned bitsHeld = 0;
  std::size_t in = 0, out = 0;
  const std::size_t room = target.size();

  while (in < source.size() && out < room) {
    bits |= std::uint32_t{source[in++]} << (24 - bitsHeld);
    bitsHeld += 8;
    while (bitsHeld >= width) {
      const unsigned code = bits >> (32 - width);
      bits <<= width;
      bitsHeld -= width;

      if (code == kEndCode) return;
      if (code == kClearCode) {
        width = 9, widthMask = 511, nextFree = kFirstFreeCode, previous = kNoCode;
        continue;
      }
      if (code > nextFree) break;  // dropped; go on with the next input byte
      if (previous == kNoCode) {
        firstByte = suffix[code];
        if (out < room) target[out++] = firstByte;
        previous = code;
        continue;
      }

      // Collect the code's string backwards on the stack. The walk is bounded
      // by the stack: hostile data can link an entry to itself.
      std::size_t depth = 0;
      unsigned walk = code;
      if (code == nextFree) {
        stack[depth++] = firstByte;
        walk = previous;
      }
      while (walk >= 256 && depth < stack.size() - 1) {
        stack[depth++] = suffix[walk];
        walk = prefix[walk];
      }
      stack[depth++] = suffix[walk];
      firstByte = stack[depth - 1];

      if (nextFree < kTableSize) {
        prefix[nextFree] = static_cast<std::uint16_t>(previous);
        suffix[nextFree] = firstByte;
        ++nextFree;
        if (nextFree == widthMask && width < 12) {
          ++width;
          widthMask = (1u << width) - 1;
        }
      }
      previous = code;
      while (depth > 0 && out < room) target[out++] = stack[--depth];
    }
  }
}

}  // namespace pinchpic
