// TIFF LZW: codes of 9 to 12 bits packed most significant bit first, clear
// code 256, end code 257, the code width growing one code early (at 511, 1023
// and 2047 entries).
#pragma once

#include "readers/decoders/decoder.h"

namespace pinchpic {

class TTIFFLZWDecoder : public TDecoder {
 public:
  // Decodes one strip. The end code stops at once; codes above the next free
  // one are dropped. Strings are cut at the end of the target.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

}  // namespace pinchpic
