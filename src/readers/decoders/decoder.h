// TDecoder: the common shape of the decompressors the readers use. A reader
// creates the decoder its format calls for, calls StartUnpacking once, Unpack
// once per strip, row, channel or image, FinishUnpacking once, and destroys it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/exceptions.h"

namespace pinchpic {

// Failures of the decoders themselves.
class EGraphicCompression : public Exception {
  using Exception::Exception;
};

// Drops what a decoder consumed and produced from the front of its spans.
inline void DropUnpacked(std::span<const std::uint8_t>& source, std::size_t consumed,
                         std::span<std::uint8_t>& target, std::size_t produced) {
  source = source.subspan(std::min(consumed, source.size()));
  target = target.subspan(std::min(produced, target.size()));
}

class TDecoder {
 public:
  virtual ~TDecoder() = default;

  // Unpacks the packed bytes of `source` into `target`. The size of source is
  // the packed size (the bytes available); the size of target is the unpacked
  // size in bytes (the room to fill). No decoder reads outside source or
  // writes outside target; a packet or string that does not fit is cut at the
  // end of the target, and packed data that ends early ends decoding.
  //
  // On return every decoder has dropped from the front of `source` the bytes
  // it consumed and from the front of `target` the bytes it produced (whole
  // rows, for the decoders that work row by row). So a target that is not
  // empty afterwards was not filled: the data ended or broke off early. Bytes
  // beyond what was produced may have been written too (some decoders clear
  // the whole target first); their values are the decoder's to state.
  virtual void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) = 0;
  // Called once after the last Unpack of an image.
  virtual void FinishUnpacking() {}
  // Called once before the first Unpack of an image.
  virtual void StartUnpacking() {}
};

}  // namespace pinchpic
