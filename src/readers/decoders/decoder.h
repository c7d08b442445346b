// TDecoder: the common shape of the decompressors the readers use. A reader
// creates the decoder its format calls for, calls StartUnpacking once, Unpack
// once per strip, row, channel or image, FinishUnpacking once, and destroys it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/exceptions.h"

namespace pinchpic {

// Failures of the decoders themselves.
class EGraphicCompression : public Exception {
  using Exception::Exception;
};

class TDecoder {
 public:
  virtual ~TDecoder() = default;

  // Unpacks the packed bytes of `source` into `target`. The size of source is
  // the packed size (the bytes available); the size of target is the unpacked
  // size in bytes (the room to fill). No decoder reads outside source or
  // writes outside target; a packet or string that does not fit is cut at the
  // end of the target, and packed data that ends early ends decoding.
  // Decoders that report how far they got drop what they consumed (Dr. Halo:
  // from source) or consumed and produced (Targa, PCX, deflate: from both)
  // from the front of the spans; the others leave both spans as they were.
  virtual void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) = 0;
  // Called once after the last Unpack of an image.
  virtual void FinishUnpacking() {}
  // Called once before the first Unpack of an image.
  virtual void StartUnpacking() {}
};

}  // namespace pinchpic
