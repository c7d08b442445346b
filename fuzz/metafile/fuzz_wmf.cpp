// libFuzzer target: WMF files through the picture registry and the player.
#include "fuzz_metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pinchpic::fuzz::LoadAndDraw("wmf", data, size);
}
