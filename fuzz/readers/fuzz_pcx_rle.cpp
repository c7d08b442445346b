// libFuzzer target: pcx rle decoder on hostile packed data.
#include "readers/decoders/rle_decoders.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  TPCXRLEDecoder decoder;
  // Several calls: runs cut at the end of the room continue in the next one.
  RunDecoder(decoder, in, 1 + in.options % 3);
  return 0;
}
