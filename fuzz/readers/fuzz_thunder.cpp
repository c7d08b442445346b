// libFuzzer target: thunder decoder on hostile packed data.
#include "readers/decoders/thunder_decoder.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  // Options: the width (1..256).
  TThunderDecoder decoder(in.options + 1u);
  RunDecoder(decoder, in);
  return 0;
}
