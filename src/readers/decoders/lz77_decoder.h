// Deflate over zlib's inflate (zlib-wrapped data, 15-bit window).
#pragma once

#include <memory>

#include "readers/decoders/decoder.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kLZ77Error = "LZ77 decompression error.";
}

class TLZ77Decoder : public TDecoder {
 public:
  // flushMode is passed to inflate (TIFF: 1 with autoReset, one stream per
  // strip; Paint Shop Pro: 4 without, one stream per channel).
  TLZ77Decoder(int flushMode, bool autoReset);
  ~TLZ77Decoder() override;

  // Initialises / ends the inflate state; a zlib error raises
  // EGraphicCompression "LZ77 decompression error.".
  void StartUnpacking() override;
  void FinishUnpacking() override;
  // Inflates into target and drops what was consumed and produced from the
  // front of both spans. With auto-reset the state is reset first. Once zlib
  // has answered anything but "OK" (the end of the stream included), further
  // calls do nothing until the next reset; inflate's own errors are not raised.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;  // the zlib stream while started
  int m_flushMode;
  bool m_autoReset;
  int m_lastResult = 0;
};

}  // namespace pinchpic
