// libFuzzer target: lz77 decoder on hostile packed data.
#include "readers/decoders/lz77_decoder.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  // Options: flush mode (0..6, including an invalid one), auto-reset, calls.
  TLZ77Decoder decoder(in.options % 7, (in.options & 8) != 0);
  RunDecoder(decoder, in, 1 + (in.options >> 4) % 4);
  return 0;
}
