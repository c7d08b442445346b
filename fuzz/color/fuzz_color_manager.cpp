// libFuzzer target: the colour manager's row conversion and palettes with
// random settings, flags, gammas, weights, masks and plane sets. Buffers are
// sized to what the settings need, give or take two bytes, so reads and writes
// past them show.
#include <bit>
#include <cstring>
#include <vector>

#include "color/color_manager.h"

using namespace pinchpic;

namespace {

// memcpy puts no alignment demand on p, so the odd offsets 13, 17 and 21 can be read, and any bit
// pattern, NaN and infinities included, reaches the manager.
float FloatAt(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

// Moves a buffer size by delta (-2..2) without wrapping below zero: need 1 with delta -2 gives 0,
// need 10 with delta 2 gives 12.
std::size_t Adjust(std::size_t need, int delta) {
  return delta < 0 && need < static_cast<std::size_t>(-delta) ? 0 : need + delta;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 32;
  // Bytes 0..31 hold the settings; the rest, possibly empty, fills the buffers.
  if (size < kHeader) return 0;
  TColorManager cm;
  const auto source = static_cast<TSampleLayout>(data[0] % 13);
  const auto target = static_cast<TSampleLayout>(data[1] % 13);
  TColorSetup setup;
  setup.source = {.layout = source,
                  .bits = static_cast<std::uint8_t>(data[2] % 18),  // 0 and 17 are refused
                  .samples = static_cast<std::uint8_t>(data[4] % 6),
                  .flags = data[6]};
  setup.target = {.layout = target,
                  .bits = static_cast<std::uint8_t>(data[3] % 18),
                  .samples = static_cast<std::uint8_t>(data[5] % 6),
                  .flags = data[7]};
  // Bit 1 of byte 12 reuses bytes 13..20 as luma weights, so gamma and weights can come from the
  // same bytes.
  if (data[12] & 1) {
    setup.source.gamma = FloatAt(data + 13);
    setup.target.gamma = FloatAt(data + 17);
  }
  if (data[12] & 2) {
    setup.source.lumaWeights = {FloatAt(data + 13), FloatAt(data + 17), FloatAt(data + 21)};
    setup.source.horizontalSubsampling = data[25] % 5;
    setup.source.verticalSubsampling = data[26] % 5;
  }
  try {
    cm.Setup(setup);
  } catch (const EColorConversionError&) {
    // A refused setup must leave the manager as it was made.
    if (!(cm.CurrentSetup() == TColorSetup{})) __builtin_trap();
    if (!(data[12] & 2)) return 0;
    // Bad subsampling alone: carry on without the YCbCr factors.
    setup.source.lumaWeights = TSourceFormat{}.lumaWeights;
    setup.source.horizontalSubsampling = setup.source.verticalSubsampling = 1;
    try {
      cm.Setup(setup);
    } catch (const EColorConversionError&) {
      return 0;
    }
  }
  // Bytes below 128 select every pixel; any other byte has bit 7 set, so the first pixel of each
  // eight is always selected.
  const std::uint8_t mask = data[8] < 128 ? 0xFF : data[8];
  // Count 0..1023: byte 9 is the low part and the two low bits of byte 10 the high part, so 0x34
  // and 0x02 give 564.
  const std::uint32_t count = data[9] | (data[10] & 3u) << 8;
  const unsigned planeCount = data[11] % 5;
  const int sourceDelta = data[27] % 5 - 2, targetDelta = data[28] % 5 - 2;

  // What the row needs, worked out independently of the manager.
  const unsigned sb = setup.source.bits, tb = setup.target.bits;
  // Bit 7 of the mask selects x % 8 == 0, bit 0 selects x % 8 == 7; mask 0x81 with count 10
  // selects x = 0, 7 and 8, so 3.
  std::uint64_t selected = 0;
  for (std::uint32_t x = 0; x < count; ++x)
    if (mask & std::rotr(std::uint8_t{0x80}, static_cast<int>(x % 8))) ++selected;
  // Packed rows hold sb bits per pixel; other depths round up to whole bytes, so 12 bits read as
  // 16.
  const bool packed =
      (source == slIndexed && sb != 16) || (source == slGray && sb != 16 && tb != 16);
  // A straight copy reads every pixel, not only the selected ones.
  const bool copy = packed && sb == tb && mask == 0xFF;
  const unsigned sampleBits = packed ? sb : (sb + 7) / 8 * 8;
  const bool planar = planeCount > 1;
  // In planar rows each plane holds one sample per pixel.
  const unsigned perPixel = planar ? 1 : (packed ? 1 : ChannelCount(source));
  const std::uint64_t pixels = copy ? count : selected;
  // For example, 10 selected BGR-like pixels at 8 bits need 30 bytes, and 10 packed 1-bit pixels
  // need 2.
  const std::size_t sourceNeed = (pixels * perPixel * sampleBits + 7) / 8;
  const unsigned targetSamples =
      target == slIndexed || target == slGray ? 1 : (target == slRGBA || target == slBGRA ? 4 : 3);
  // The target is sized for all count pixels: 5 RGBA pixels at 16 bits need 40 bytes.
  const std::size_t targetNeed = (std::uint64_t{count} * targetSamples * tb + 7) / 8;

  const std::uint8_t* fill = data + kHeader;
  const std::size_t fillSize = size - kHeader;
  auto filled = [&](std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The fill bytes repeat cyclically; with no fill bytes the buffer stays zero.
    for (std::size_t i = 0; i < n && fillSize; ++i) v[i] = fill[i % fillSize];
    return v;
  };
  std::vector<std::vector<std::uint8_t>> planes;
  for (unsigned p = 0; p < planeCount; ++p)
    planes.push_back(filled(Adjust(sourceNeed, sourceDelta)));
  std::vector<std::span<const std::uint8_t>> views(planes.begin(), planes.end());
  std::vector<std::uint8_t> row = filled(Adjust(targetNeed, targetDelta));
  for (int pass = 0; pass < 2; ++pass) {  // the second pass runs the chosen conversion again
    try {
      cm.ConvertLine(views, row, count, mask);
    } catch (const EColorConversionError&) {
    }
    // Flipping the gamma flag makes the second pass differ from the first.
    TColorSetup toggled = cm.CurrentSetup();
    toggled.target.flags ^= tfApplyGamma;
    cm.Setup(toggled);
  }

  // Palettes from the same data.
  const auto format = static_cast<TPaletteData>(data[29] % 8);
  // Entries 0..511; byte 31 also gives the plane count (bits 1..2) and the two palette flags (bits
  // 6 and 7).
  const std::uint32_t entries = data[30] | (data[31] & 1u) << 8;
  std::vector<std::vector<std::uint8_t>> raw;
  for (unsigned p = 0; p < (data[31] >> 1) % 4; ++p) raw.push_back(filled(fillSize % 1100));
  std::vector<std::span<const std::uint8_t>> rawViews(raw.begin(), raw.end());
  try {
    const TPalette palette = cm.MakeColorPalette(rawViews, format, entries, data[31] & 0x80);
    // Even when entries asks for up to 511, a palette must not exceed 256 entries.
    if (palette.size() > 256) __builtin_trap();
  } catch (const EColorConversionError&) {
  }
  if (cm.MakeGrayPalette(data[31] & 0x40).size() > 256) __builtin_trap();
  (void)cm.PixelFormatFor(true);
  (void)cm.PixelFormatFor(false);
  return 0;
}
