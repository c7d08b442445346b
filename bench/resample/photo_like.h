// A procedural stand-in for a photograph: smooth colour gradients and waves,
// sensor-like noise, and hard-edged shapes, so resampling and JPEG coding see
// the mix of smooth areas and edges a real photo has.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitmapstuff/bitmapstuff.h"

namespace pinchpic::bench {

inline std::unique_ptr<TBitmap> PhotoLikeBitmap(int width, int height) {
  auto bitmap = NewBitmap24(width, height);
  std::vector<float> waveX(static_cast<std::size_t>(width)),
      waveY(static_cast<std::size_t>(height));
  for (int x = 0; x < width; ++x)
    waveX[x] = 40.0f * std::sin(x * 0.0031f) + 15.0f * std::sin(x * 0.021f);
  for (int y = 0; y < height; ++y)
    waveY[y] = 35.0f * std::cos(y * 0.0043f) + 10.0f * std::sin(y * 0.017f);
  std::uint32_t state = 0x9E3779B9u;
  auto noise = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state & 15) - 8;
  };
  auto clamp = [](float v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const float cx = width * 0.62f, cy = height * 0.4f, radius = height * 0.22f;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    const float fy = static_cast<float>(y) / static_cast<float>(height);
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(width);
      float r = 70 + 120 * fx + waveX[x] + waveY[y];
      float g = 90 + 100 * fy + 0.5f * waveX[x] - 0.5f * waveY[y];
      float b = 160 - 90 * fy - 40 * fx + 0.3f * waveY[y];
      // Hard edges: a dark disc, a bright bar and a checked patch.
      const float dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < radius * radius) r *= 0.35f, g *= 0.3f, b *= 0.45f;
      if (y > height * 0.75f && y < height * 0.78f) r = g = b = 235;
      if (x < width / 5 && y < height / 4 && ((x / 37 + y / 37) & 1)) r = 20, g = 30, b = 25;
      row[3 * x] = clamp(b + noise());
      row[3 * x + 1] = clamp(g + noise());
      row[3 * x + 2] = clamp(r + noise());
    }
  }
  return bitmap;
}

}  // namespace pinchpic::bench
