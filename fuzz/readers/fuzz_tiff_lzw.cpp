// libFuzzer target: tiff lzw decoder on hostile packed data.
#include "readers/decoders/tiff_lzw_decoder.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  TTIFFLZWDecoder decoder;
  RunDecoder(decoder, in);
  return 0;
}
