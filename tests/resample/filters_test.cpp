// Kernel values, bit for bit. The expected floats were computed apart from this
// code by contributor_lists.py (numpy float32 / x87 longdouble), printed as hex.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "resample/filters.h"

namespace pinchpic {
namespace {

constexpr float kSamplePoints[] = {0.0f, 0.3f, -0.75f, 1.0f, 1.2f, 1.5f, 2.7f};

struct KernelCase {
  ResamplingFilterKind kind;
  float expected[std::size(kSamplePoints)];
};

// clang-format off
constexpr KernelCase kKernelCases[] = {
  {rfBox, {0x1p+0f, 0x1p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
  {rfTriangle, {0x1p+0f, 0x1.666666p-1f, 0x1p-2f, 0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
  {rfHermite, {0x1p+0f, 0x1.916872p-1f, 0x1.4p-3f, 0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
  {rfBell, {0x1.8p-1f, 0x1.51eb84p-1f, 0x1.2p-2f, 0x1p-3f, 0x1.70a3dp-5f, 0x0p+0f, 0x0p+0f}},
  {rfBSpline, {0x1.555556p-1f, 0x1.2e2a54p-1f, 0x1.42aaaap-2f, 0x1.555556p-3f, 0x1.5d8678p-4f,
               0x1.555556p-6f, 0x0p+0f}},
  {rfLanczos3, {0x1p+0f, 0x1.b04dcp-1f, 0x1.14aca2p-2f, -0x1.8b5d1p-26f, -0x1.e3548ep-4f,
                -0x1.14aca4p-3f, 0x1.5592aap-7f}},
  {rfMitchell, {0x1.c71c72p-1f, 0x1.7b144p-1f, 0x1.0638e4p-2f, 0x1.c71c72p-5f, -0x1.d20978p-7f,
                -0x1.1c71c6p-5f, 0x0p+0f}},
};
// clang-format on

TEST(ResampleFilters, KernelValuesMatchIndependentComputationBitForBit) {
  for (const KernelCase& c : kKernelCases) {
    for (std::size_t p = 0; p < std::size(kSamplePoints); ++p) {
      const float x = kSamplePoints[p];
      EXPECT_EQ(FilterFunction[c.kind](x), c.expected[p]) << "kind " << int{c.kind} << " x " << x;
      if (c.kind != rfBox) {  // symmetric kernels
        EXPECT_EQ(FilterFunction[c.kind](-x), c.expected[p])
            << "kind " << int{c.kind} << " x " << -x;
      }
    }
  }
}

TEST(ResampleFilters, KnownValues) {
  EXPECT_EQ(BoxFilter(-0.5f), 0.0f);
  EXPECT_EQ(BoxFilter(0.5f), 1.0f);
  EXPECT_EQ(BoxFilter(0.5001f), 0.0f);
  EXPECT_EQ(Lanczos3Filter(0.0f), 1.0f);
  EXPECT_NEAR(MitchellFilter(0.0f), 0.8889f, 5e-5f);
  EXPECT_NEAR(MitchellFilter(1.0f), 0.0556f, 5e-5f);
  EXPECT_EQ(MitchellFilter(2.0f), 0.0f);
  EXPECT_FLOAT_EQ(BSplineFilter(0.0f), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(BSplineFilter(1.0f), 1.0f / 6.0f);
  EXPECT_EQ(HermiteFilter(0.5f), 0.5f);
  EXPECT_EQ(BellFilter(0.5f), 0.5f);
  EXPECT_EQ(TriangleFilter(0.25f), 0.75f);
  // At integer distances Lanczos3 is the sine of a multiple of pi in floating
  // point: tiny, and rounded away at 1/256.
  for (float x : {1.0f, 2.0f, -1.0f, -2.0f}) {
    EXPECT_NE(Lanczos3Filter(x), 0.0f) << x;
    EXPECT_LT(std::fabs(Lanczos3Filter(x)) * 256, 0.5f) << x;
  }
}

// The box is the one exception: it is 1 at +0.5 (checked above).
TEST(ResampleFilters, EveryKernelIsZeroAtAndBeyondItsSupport) {
  for (int kind = 0; kind < kResamplingFilterCount; ++kind) {
    const float radius = FilterSupportRadius[kind];
    for (float x : {radius, radius + 0.25f, radius * 4, 1e30f}) {
      if (kind != rfBox || x != radius) {
        EXPECT_EQ(FilterFunction[kind](x), 0.0f) << "kind " << kind << " x " << x;
      }
      EXPECT_EQ(FilterFunction[kind](-x), 0.0f) << "kind " << kind << " x " << -x;
    }
  }
}

TEST(ResampleFilters, SupportRadiusTable) {
  const float expected[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
  for (int kind = 0; kind < kResamplingFilterCount; ++kind)
    EXPECT_EQ(FilterSupportRadius[kind], expected[kind]);
  EXPECT_EQ(Sinc(0.0f), 1.0f);
  EXPECT_EQ(sizeof(ResamplingFilterKind), 1u);
}

// Sinc takes a double-precision shortcut when it provably rounds to the same
// float; over a dense grid and random points it must equal the extended form.
TEST(ResampleFilters, SincShortcutEqualsExtendedSinc) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> anywhere(-3.0f, 3.0f);
  for (int n = 0; n < 1000000; ++n) {
    const float x = n < 300000 ? static_cast<float>(n) * 1e-5f : anywhere(random);
    ASSERT_EQ(Sinc(x), SincExtended(x)) << x;
  }
  for (float x : {1.0f, 2.0f, 3.0f, 1.0f / 3.0f, 0.5f, 1e-30f, -1.0f, 1e-7f})
    EXPECT_EQ(Sinc(x), SincExtended(x)) << x;
}

}  // namespace
}  // namespace pinchpic
