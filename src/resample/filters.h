// The seven resampling kernels and their default support radii. Each kernel
// maps a distance in source pixels (possibly scaled) to a weight; the
// arithmetic follows the numeric rules exactly: marked intermediates are stored
// as float, everything else is evaluated in x87 extended precision.
#pragma once

#include <cstdint>

namespace pinchpic {

enum ResamplingFilterKind : std::uint8_t {
  rfBox,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
};

inline constexpr int kResamplingFilterCount = 7;

using TFilterFunction = float (*)(float x);

// Radius used when ResampleImage is called with radius 0, by filter kind.
extern const float FilterSupportRadius[kResamplingFilterCount];
// The kernel function of each filter kind.
extern const TFilterFunction FilterFunction[kResamplingFilterCount];

// sin(pi x) / (pi x), 1 at 0; pi x is stored as float before the sine, whose
// quotient is formed in extended precision.
float Sinc(float x);
// The same, always through the extended sine: the definition Sinc must match.
float SincExtended(float x);

float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float BSplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

}  // namespace pinchpic
