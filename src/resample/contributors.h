// Contributor lists: for every target position of a pass, the source positions
// that contribute to it and their integer weights in units of 1/256.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/filters.h"

namespace pinchpic {

struct TContribution {
  std::int32_t weight;       // kernel value x 256, rounded half to even
  std::int32_t sourceIndex;  // position in the line, always within 0..n-1
};

using TContributors = std::vector<TContribution>;

struct TContributorEntry {
  TContributors Contributions;
  // True when the 1/256 weights of this position summed to 0 and were replaced
  // by weights at the refined scale (see BuildContributorEntry).
  bool refined = false;

  std::int32_t Total() const;
};

// One entry per target column (first pass) or target row (second pass).
using TContributorList = std::vector<TContributorEntry>;

// Weights of a refined position are scaled so that their magnitudes add up to
// about this much: sum |weight| <= 2 * kRefinedWeightMass, which keeps every
// channel sum (at most 255 * 2^23) inside signed 32 bits.
inline constexpr long double kRefinedWeightMass = 4194304.0L;  // 2^22

// Scale factor of a pass from a line of sourceSize pixels to targetSize pixels:
// target / source when either is 1, otherwise (target - 1) / (source - 1), so
// that the first and last pixels map onto each other. Both sizes positive.
float PassScale(std::int32_t targetSize, std::int32_t sourceSize);

// Maps a kernel tap j onto a line of n pixels: mirrored once at each end
// (-j below 0, 2n - 1 - j from n on), then clamped to the nearest end when the
// support is wider than the line.
std::int32_t MapSourceIndex(std::int64_t j, std::int32_t n);

// The contributors of target position i for a pass with the given scale,
// support radius (in target units when shrinking) and line length n > 0.
// Weights are Round(kernel * scale * 256) when shrinking, Round(kernel * 256)
// otherwise; zero weights are left out. When the weights of the position sum
// to 0 (every weight rounded away, as in 4000 -> 5), the position is refined:
// each weight becomes Round(k_j * kRefinedWeightMass / sum_j |k_j|) over the
// same taps, so the pixel is the kernel-weighted mean of its neighbourhood. If
// even that sums to 0 (supports of millions of pixels), the position takes the
// source pixel nearest its centre alone.
TContributorEntry BuildContributorEntry(std::int32_t i, float scale, float radius, std::int32_t n,
                                        TFilterFunction kernel);

// BuildContributorEntry for target positions 0..targetSize-1.
TContributorList BuildContributorList(std::int32_t targetSize, float scale, float radius,
                                      std::int32_t n, TFilterFunction kernel);

}  // namespace pinchpic
