// ThunderScan: 4-bit pixels, two per byte (high nibble first), coded as runs
// of the last pixel, 2- and 3-bit deltas from it, and raw values.
#pragma once

#include <cstdint>

#include "readers/decoders/decoder.h"

namespace pinchpic {

class TThunderDecoder : public TDecoder {
 public:
  // width: image width in pixels.
  explicit TThunderDecoder(std::uint32_t width);
  // Decodes rows of `width` pixels ((width + 1) / 2 bytes each) until the
  // target is full or the packed data ends. Each row starts from a last pixel
  // of 0; writes beyond a row's bytes are dropped.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  std::uint32_t m_width;
};

}  // namespace pinchpic
