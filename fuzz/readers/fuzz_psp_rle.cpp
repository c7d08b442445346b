// libFuzzer target: psp rle decoder on hostile packed data.
#include "readers/decoders/rle_decoders.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  TPSPRLEDecoder decoder;
  RunDecoder(decoder, in);
  return 0;
}
