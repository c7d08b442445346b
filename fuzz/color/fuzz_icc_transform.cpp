// libFuzzer target: an embedded colour profile as a hostile file brings it,
// made into a transform for both row layouts and run over one row of every
// byte value.
#include <cstdint>
#include <vector>

#include "color/icc_transform.h"

using namespace pinchpic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> profile(data, size);
  constexpr int kWidth = 256;
  std::vector<std::uint8_t> in(4 * kWidth), out(3 * kWidth);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
  for (const IccRowLayout layout : {IccRowLayout::Bgr, IccRowLayout::Cmyk}) {
    std::string why;
    if (const auto transform = IccToSrgb::Create(profile, layout, why))
      transform->ConvertRow(in.data(), out.data(), kWidth);
  }
  return 0;
}
