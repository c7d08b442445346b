// libFuzzer target: fax3 decoder on hostile packed data.
#include "readers/decoders/fax_decoders.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  // Options: bit 0 swap bits, bits 1.. the width (1..128); the group 3 options
  // word is 0 or fill bits (2-D data is refused at construction).
  TCCITTFax3Decoder decoder((in.options & 2) ? 4 : 0, in.options & 1, false,
                            (in.options >> 1) + 1u);
  RunDecoder(decoder, in);
  return 0;
}
