#include "resample/contributors.h"

#include <algorithm>
#include <cmath>

namespace pinchpic {

namespace {

using Extended = long double;

// Round half to even. rint rounds exactly as nearbyint does in the default
// rounding mode (it may also raise the inexact flag, which nothing reads) and
// costs a fraction of it; a tap's weight is rounded once per tap.
inline std::int32_t RoundHalfEven(Extended value) {
  return static_cast<std::int32_t>(std::rint(value));
}

// Entries rarely hold more than a few hundred weights; room for every tap
// (2w + 1) can run into billions for extreme reductions, so the
// up-front reservation is capped and the list grows when it must.
constexpr std::int64_t kMaxReservedContributions = 1024;

// The taps of one target position and the kernel value at each of them.
class TapRange {
 public:
  TapRange(std::int32_t i, float scale, float radius, TFilterFunction kernel)
      : m_scale(scale), m_shrinking(scale < 1.0f), m_kernel(kernel) {
    m_width = m_shrinking ? static_cast<float>(Extended{radius} / scale) : radius;
    m_centre = static_cast<float>(static_cast<Extended>(i) / scale);
    m_left = static_cast<std::int64_t>(std::floor(Extended{m_centre} - m_width));
    m_right = static_cast<std::int64_t>(std::ceil(Extended{m_centre} + m_width));
  }

  std::int64_t Left() const { return m_left; }
  std::int64_t Right() const { return m_right; }
  float Centre() const { return m_centre; }
  std::int64_t Room() const {
    return static_cast<std::int64_t>(std::trunc(2 * Extended{m_width} + 1));
  }

  // The kernel at tap j; its argument is stored as float before the call.
  float KernelAt(std::int64_t j) const {
    const Extended distance = Extended{m_centre} - static_cast<Extended>(j);
    const float argument =
        m_shrinking ? static_cast<float>(distance * m_scale) : static_cast<float>(distance);
    return m_kernel(argument);
  }

  // The weight of tap j in units of 1/256 (product in extended precision).
  std::int32_t WeightAt(std::int64_t j) const {
    const Extended value =
        m_shrinking ? Extended{KernelAt(j)} * m_scale * 256 : Extended{KernelAt(j)} * 256;
    return RoundHalfEven(value);
  }

 private:
  float m_scale;
  bool m_shrinking;
  TFilterFunction m_kernel;
  float m_width = 0;
  float m_centre = 0;
  std::int64_t m_left = 0;
  std::int64_t m_right = 0;
};

// Replaces the contributors of a position whose 1/256 weights summed to 0.
void Refine(const TapRange& taps, std::int32_t n, TContributorEntry& entry) {
  entry.Contributions.clear();
  entry.refined = true;
  Extended mass = 0;
  for (std::int64_t j = taps.Left(); j <= taps.Right(); ++j)
    mass += std::fabs(Extended{taps.KernelAt(j)});
  std::int64_t total = 0;
  if (mass > 0) {
    const Extended scale = kRefinedWeightMass / mass;
    for (std::int64_t j = taps.Left(); j <= taps.Right(); ++j) {
      const std::int32_t weight = RoundHalfEven(Extended{taps.KernelAt(j)} * scale);
      if (weight == 0) continue;
      entry.Contributions.push_back({weight, MapSourceIndex(j, n)});
      total += weight;
    }
  }
  if (total == 0) {
    const auto nearest = static_cast<std::int64_t>(std::nearbyint(Extended{taps.Centre()}));
    entry.Contributions.assign(1, TContribution{1, MapSourceIndex(nearest, n)});
  }
}

}  // namespace

std::int32_t TContributorEntry::Total() const {
  std::int32_t total = 0;
  for (const TContribution& c : Contributions) total += c.weight;
  return total;
}

float PassScale(std::int32_t targetSize, std::int32_t sourceSize) {
  if (sourceSize == 1 || targetSize == 1)
    return static_cast<float>(static_cast<Extended>(targetSize) / sourceSize);
  return static_cast<float>(static_cast<Extended>(targetSize - 1) / (sourceSize - 1));
}

std::int32_t MapSourceIndex(std::int64_t j, std::int32_t n) {
  if (j < 0)
    j = -j;
  else if (j >= n)
    j = 2 * std::int64_t{n} - 1 - j;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, 0, n - 1));
}

TContributorEntry BuildContributorEntry(std::int32_t i, float scale, float radius, std::int32_t n,
                                        TFilterFunction kernel) {
  const TapRange taps(i, scale, radius, kernel);
  TContributorEntry entry;
  entry.Contributions.reserve(static_cast<std::size_t>(
      std::clamp<std::int64_t>(taps.Room(), 1, kMaxReservedContributions)));
  std::int32_t total = 0;
  for (std::int64_t j = taps.Left(); j <= taps.Right(); ++j) {
    const std::int32_t weight = taps.WeightAt(j);
    if (weight == 0) continue;
    entry.Contributions.push_back({weight, MapSourceIndex(j, n)});
    total += weight;
  }
  if (total == 0) Refine(taps, n, entry);
  return entry;
}

TContributorList BuildContributorList(std::int32_t targetSize, float scale, float radius,
                                      std::int32_t n, TFilterFunction kernel) {
  TContributorList list;
  list.reserve(static_cast<std::size_t>(std::max(targetSize, 0)));
  for (std::int32_t i = 0; i < targetSize; ++i)
    list.push_back(BuildContributorEntry(i, scale, radius, n, kernel));
  return list;
}

}  // namespace pinchpic
