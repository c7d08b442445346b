/*
 * Tests MulDiv rounding and its -1 result on errors, and TargetRect's scaling of a bitmap to fit a
 * maximum side length.
 */
#include "bitmapstuff/target_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pinchpic {
namespace {

TEST(BitmapstuffMulDiv, RoundsHalvesAwayFromZero) {
  struct Case {
    std::int32_t x, y, z, expected;
  };
  // MulDiv returns -1 both for a zero divisor and for a result beyond 32 bits. That is the same
  // value as a genuine -1, as in the -0.5 row.
  const Case cases[] = {
      {200, 201, 400, 101},                                                      // 100.5
      {200, 201, 250, 161},                                                      // 160.8
      {200, 150, 4000, 8},                                                       // 7.5
      {-200, 150, 4000, -8},                                                     // -7.5
      {200, -150, -4000, 8},                                                     // signs cancel
      {1, 100, 300, 0},                                                          // 0.33
      {1, 1, 2, 1},                                                              // 0.5
      {-1, 1, 2, -1},                                                            // -0.5
      {7, 5, 1, 35},          {2000000000, 2000000000, 2000000000, 2000000000},  // 64-bit product
      {5, 5, 0, -1},                                                             // division by zero
      {2000000000, 4, 2, -1},  // result beyond 32 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.x, c.y, c.z), c.expected) << c.x << " * " << c.y << " / " << c.z;
}

TEST(BitmapstuffTargetRect, Table) {
  struct Case {
    int width, height;
    std::int32_t maximum;
    TRect expected;
  };
  // When both sides exceed the maximum, the longer side becomes the maximum and the other becomes
  // MulDiv(side, maximum, longer). For example, 4000 x 3000 gives MulDiv(3000, 200, 4000) = 150. A
  // result with an empty side grows by one on every side: 1 x 0 becomes (-1, -1, 2, 1).
  const Case cases[] = {
      {4000, 3000, 200, {0, 0, 200, 150}},
      {3000, 4000, 200, {0, 0, 150, 200}},
      {500, 500, 200, {0, 0, 200, 200}},    // squares take the height branch
      {3000, 150, 200, {0, 0, 3000, 150}},  // one side below the maximum: kept
      {150, 3000, 200, {0, 0, 150, 3000}},
      {200, 200, 200, {0, 0, 200, 200}},    // exactly the maximum
      {1000, 1000, 0, {0, 0, 1000, 1000}},  // maximum 0: kept
      {300, 100, 1, {-1, -1, 2, 1}},        // 1 x 0 is empty: grown
      {100, 300, 1, {-1, -1, 1, 2}},
      {0, 0, 200, {-1, -1, 1, 1}},
      {400, 201, 200, {0, 0, 200, 101}},  // MulDiv half, away from zero
      {250, 201, 200, {0, 0, 200, 161}},
  };
  for (const Case& c : cases) {
    // Only the size matters to TargetRect here; pixel contents are left as SetSize makes them.
    TBitmap bitmap;
    bitmap.SetSize(c.width, c.height);
    EXPECT_EQ(TargetRect(bitmap, c.maximum), c.expected)
        << c.width << " x " << c.height << " max " << c.maximum;
  }
}

}  // namespace
}  // namespace pinchpic
