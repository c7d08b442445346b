// Shared input layout of the decoder fuzz targets: two bytes of target size
// (little-endian, 0..65535), one byte of options for the target to interpret,
// then the packed data. Source and target live in exactly sized heap buffers,
// so the sanitizer sees any read or write outside them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/exceptions.h"
#include "readers/decoders/decoder.h"

namespace pinchpic::fuzz {

struct DecoderInput {
  std::size_t targetSize = 0;
  std::uint8_t options = 0;
  std::vector<std::uint8_t> packed;
};

inline bool ParseDecoderInput(const std::uint8_t* data, std::size_t size, DecoderInput& in) {
  if (size < 3) return false;
  in.targetSize = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  in.options = data[2];
  in.packed.assign(data + 3, data + size);
  return true;
}

// A decoder may only move the front of its spans forward, inside the buffers.
inline void CheckSpans(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
  if (after.data() + after.size() != before.data() + before.size() || after.size() > before.size())
    std::abort();
}

// Runs Start, `calls` Unpacks walking the spans, Finish. The decoders' own
// exceptions are expected results; anything else escapes to the fuzzer.
inline void RunDecoder(TDecoder& decoder, const DecoderInput& in, int calls = 1) {
  std::vector<std::uint8_t> packed(in.packed);
  std::vector<std::uint8_t> target(in.targetSize);
  try {
    decoder.StartUnpacking();
    std::span<const std::uint8_t> source(packed);
    std::span<std::uint8_t> room(target);
    for (int i = 0; i < calls; ++i) {
      const auto sourceBefore = source;
      const std::span<const std::uint8_t> roomBefore = room;
      decoder.Unpack(source, room);
      CheckSpans(sourceBefore, source);
      CheckSpans(roomBefore, room);
    }
    decoder.FinishUnpacking();
  } catch (const Exception&) {
  }
}

}  // namespace pinchpic::fuzz
