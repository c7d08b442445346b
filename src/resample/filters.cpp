#include "resample/filters.h"

#include <cfloat>
#include <cmath>

namespace pinchpic {

static_assert(LDBL_MANT_DIG == 64, "the kernels need x87 extended precision");

namespace {

using Extended = long double;

constexpr Extended kPi = 3.14159265358979323846264338327950288L;

// |x| rounded to float: every kernel but the box stores it before use.
inline float StoredAbs(float x) {
  return std::fabs(x);
}

}  // namespace

const float FilterSupportRadius[kResamplingFilterCount] = {0.5f, 1.0f, 1.0f, 1.5f,
                                                           2.0f, 3.0f, 2.0f};

const TFilterFunction FilterFunction[kResamplingFilterCount] = {
    BoxFilter,     TriangleFilter, HermiteFilter, BellFilter,
    BSplineFilter, Lanczos3Filter, MitchellFilter};

float SincExtended(float x) {
  if (x == 0.0f) return 1.0f;
  const float y = static_cast<float>(kPi * x);
  return static_cast<float>(std::sin(static_cast<Extended>(y)) / y);
}

float Sinc(float x) {
  // The extended sine costs several times the double one, and the resampler
  // evaluates Sinc twice per tap. The double sine is within 1 ulp (2^-52
  // relative) of the true value, so its quotient rounds to the same float as
  // the extended one unless it lies within a tiny margin (2^-45 relative) of
  // the midpoint between two floats; only then is the extended sine needed.
  if (x == 0.0f) return 1.0f;
  const float y = static_cast<float>(kPi * x);
  const Extended quotient = static_cast<Extended>(std::sin(static_cast<double>(y))) / y;
  // Every value within the margin rounds to one float when both ends do.
  const Extended margin = std::fabs(quotient) * 0x1p-45L;
  const float low = static_cast<float>(quotient - margin);
  if (low == static_cast<float>(quotient + margin)) return low;
  return SincExtended(x);
}

float BoxFilter(float x) {
  // Open at -0.5, closed at +0.5: the sign matters only here.
  return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleFilter(float x) {
  const float a = StoredAbs(x);
  if (a < 1.0f) return static_cast<float>(Extended{1} - a);
  return 0.0f;
}

float HermiteFilter(float x) {
  const float a = StoredAbs(x);
  if (a < 1.0f) {
    const Extended e = a;
    return static_cast<float>((2 * e - 3) * (e * e) + 1);
  }
  return 0.0f;
}

float BellFilter(float x) {
  const float a = StoredAbs(x);
  if (a < 0.5f) {
    const Extended e = a;
    return static_cast<float>(0.75L - e * e);
  }
  if (a < 1.5f) {
    const float u = static_cast<float>(Extended{a} - 1.5L);
    const Extended e = u;
    return static_cast<float>(0.5L * e * e);
  }
  return 0.0f;
}

float BSplineFilter(float x) {
  const float a = StoredAbs(x);
  if (a < 1.0f) {
    const float t = static_cast<float>(Extended{a} * a);
    return static_cast<float>(0.5L * t * a - t + 2.0L / 3.0L);
  }
  if (a < 2.0f) {
    const float u = static_cast<float>(2.0L - a);
    const Extended e = u;
    return static_cast<float>(e * e * e / 6);
  }
  return 0.0f;
}

float Lanczos3Filter(float x) {
  const float a = StoredAbs(x);
  if (a < 3.0f) {
    const float p = Sinc(a);
    const float third = static_cast<float>(Extended{a} / 3);
    const float q = Sinc(third);
    return static_cast<float>(Extended{q} * p);
  }
  return 0.0f;
}

float MitchellFilter(float x) {
  const float a = StoredAbs(x);
  const float t = static_cast<float>(Extended{a} * a);
  if (a < 1.0f) {
    const float s = static_cast<float>(7 * Extended{a} * t - 12 * Extended{t} + 16.0L / 3.0L);
    return static_cast<float>(Extended{s} / 6);
  }
  if (a < 2.0f) {
    const float s = static_cast<float>(-(7.0L / 3.0L) * a * t + 12 * Extended{t} -
                                       20 * Extended{a} + 32.0L / 3.0L);
    return static_cast<float>(Extended{s} / 6);
  }
  return 0.0f;
}

}  // namespace pinchpic
