// libFuzzer target: fax mh decoder on hostile packed data.
#include "readers/decoders/fax_decoders.h"

#include "fuzz_decoder.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderInput in;
  if (!ParseDecoderInput(data, size, in)) return 0;
  // Options: bit 0 swap bits, bit 1 word aligned, bits 2..7 the width (1..63,
  // or 2624 for 63, which reaches the widest make-up codes).
  const std::uint32_t width = (in.options >> 2) == 63 ? 2624 : (in.options >> 2) + 1u;
  TCCITTMHDecoder decoder(0, in.options & 1, (in.options & 2) != 0, width);
  RunDecoder(decoder, in);
  return 0;
}
