// libFuzzer target: targa rle decoder on hostile packed data.
#include "readers/decoders/rle_decoders.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  static const unsigned kBits[] = {8, 15, 16, 24, 32};
  // One options byte picks depth and call count: options 12 gives kBits[2] = 16 bits and 1 + 12 /
  // 5 % 3 = 3 calls.
  TTargaRLEDecoder decoder(kBits[in.options % 5]);
  RunDecoder(decoder, in, 1 + in.options / 5 % 3);
  return 0;
}
