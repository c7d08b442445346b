// The resampler as callers see it: expected bytes of tiny pictures (computed
// apart from this code by contributor_lists.py), the edge cases that matter,
// the refined extreme reductions, and the fast path against the plain
// reference, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "resample/resample.h"
#include "resample/resample_passes.h"
#include "resample/resample_reference.h"

namespace pinchpic {
namespace {

using Pixel = std::array<std::uint8_t, 3>;  // blue, green, red
using Rows = std::vector<std::vector<Pixel>>;

std::unique_ptr<TBitmap> MakeBitmap(const Rows& rows) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(rows.empty() ? 0 : static_cast<int>(rows[0].size()),
                  static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    std::memcpy(bitmap->ScanLine(static_cast<int>(y)), rows[y].data(), 3 * rows[y].size());
  return bitmap;
}

Rows ReadRows(TBitmap& bitmap) {
  Rows rows(static_cast<std::size_t>(bitmap.Height()),
            std::vector<Pixel>(static_cast<std::size_t>(bitmap.Width())));
  for (std::size_t y = 0; y < rows.size(); ++y)
    std::memcpy(rows[y].data(), bitmap.ScanLine(static_cast<int>(y)), 3 * rows[y].size());
  return rows;
}

std::unique_ptr<TBitmap> RandomBitmap(int width, int height, std::mt19937& random) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < 3 * width; ++x) row[x] = static_cast<std::uint8_t>(byte(random));
  }
  return bitmap;
}

Rows Resampled(const Rows& source, int width, int height,
               ResamplingFilterKind filter = rfLanczos3) {
  auto bitmap = MakeBitmap(source);
  TBitmap target;
  ResampleImage(width, height, filter, 0.0f, *bitmap, target);
  EXPECT_EQ(target.PixelFormat(), pf24bit);
  EXPECT_EQ(target.Width(), width);
  EXPECT_EQ(target.Height(), height);
  return ReadRows(target);
}

TEST(ResampleImage, TinyPicturesMatchIndependentBytes) {
  const Rows picture = {{{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {90, 90, 90}},
                        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 32}},
                        {{17, 34, 51}, {250, 5, 128}, {3, 3, 3}, {200, 100, 50}}};
  EXPECT_EQ(Resampled(picture, 3, 2), (Rows{{{154, 123, 51}, {49, 191, 150}, {84, 57, 71}},
                                            {{149, 47, 73}, {82, 15, 76}, {158, 78, 41}}}));
  EXPECT_EQ(Resampled({{{0, 0, 0}, {255, 128, 64}, {0, 0, 0}}}, 5, 1),
            (Rows{{{0, 0, 0}, {121, 60, 30}, {255, 128, 64}, {168, 84, 42}, {0, 0, 0}}}));
}

// Lanczos3 rings at a hard edge: first-pass values below 0 and above 255 are
// clamped before the second pass (without the clamp the 8 and 247 differ).
TEST(ResampleImage, RingingIsClampedBetweenThePasses) {
  const Pixel black{0, 0, 0}, white{255, 255, 255};
  const Rows edge(6, {black, black, black, white, white, white});
  const std::vector<Pixel> expectedRow = {black, {8, 8, 8}, black,           black, {127, 127, 127},
                                          white, white,     {247, 247, 247}, white};
  EXPECT_EQ(Resampled(edge, 9, 2), Rows(2, expectedRow));
}

// s = 0.01: the single pixel is the weighted mean around the first source
// pixel, mirrored at the edge, far from the whole picture's mean (99, 157, 49).
TEST(ResampleImage, HundredToOneWeighsTheFirstPixelsNeighbourhood) {
  Rows gradient(100, std::vector<Pixel>(100));
  for (auto& row : gradient)
    for (int x = 0; x < 100; ++x)
      row[x] = {static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(255 - 2 * x),
                static_cast<std::uint8_t>(x)};
  EXPECT_EQ(Resampled(gradient, 1, 1), (Rows{{{65, 189, 32}}}));
}

TEST(ResampleImage, SameSizeReturnsTheSourceByteForByte) {
  std::mt19937 random(7);
  for (auto [w, h] : {std::pair{37, 23}, {1, 1}, {1, 9}, {9, 1}, {2, 3}}) {
    auto source = RandomBitmap(w, h, random);
    const Rows before = ReadRows(*source);
    EXPECT_EQ(Resampled(before, w, h), before) << w << " x " << h;
  }
}

TEST(ResampleImage, OnePixelWideSourceEnlargedRepeatsItsColumn) {
  std::mt19937 random(3);
  auto source = RandomBitmap(1, 6, random);
  const Rows column = ReadRows(*source);
  const Rows wide = Resampled(column, 10, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(wide[y][x], column[y][0]) << x << ", " << y;
}

TEST(ResampleImage, ZeroSizesComputeNothing) {
  std::mt19937 random(5);
  auto source = RandomBitmap(8, 8, random);
  TBitmap target;
  ResampleImage(0, 5, rfLanczos3, 0.0f, *source, target);
  EXPECT_EQ(target.Width(), 0);
  EXPECT_EQ(target.Height(), 5);
  ResampleImage(5, 0, rfLanczos3, 0.0f, *source, target);
  EXPECT_EQ(target.Height(), 0);

  TBitmap empty;  // a source without pixels leaves the fresh white target
  ResampleImage(4, 3, rfLanczos3, 0.0f, empty, target);
  EXPECT_EQ(ReadRows(target), Rows(3, std::vector<Pixel>(4, Pixel{255, 255, 255})));
}

TEST(ResampleImage, NegativeSizeRaisesTheBitmapError) {
  std::mt19937 random(5);
  auto source = RandomBitmap(8, 8, random);
  TBitmap target;
  try {
    ResampleImage(-2, 5, rfLanczos3, 0.0f, *source, target);
    FAIL() << "no exception";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(e.Message(), "Invalid bitmap size");
  }
}

TEST(ResampleImage, SourceIsConvertedTo24BitsInPlace) {
  auto source = MakeBitmap({{{0, 0, 255}, {255, 0, 0}}, {{0, 255, 0}, {255, 255, 255}}});
  source->SetPixelFormat(pf8bit);
  TBitmap target;
  target.SetPixelFormat(pf8bit);
  ResampleImage(2, 2, rfLanczos3, 0.0f, *source, target);
  EXPECT_EQ(source->PixelFormat(), pf24bit);
  EXPECT_EQ(ReadRows(target), ReadRows(*source));
}

// A constant picture stays constant at every reduction, also where every 1/256
// weight rounds to 0 (4000 -> 5), which would otherwise come out black.
TEST(ResampleImage, ConstantPictureStaysConstant) {
  const Pixel colour{12, 200, 99};
  for (auto [w, h, tw, th] : {std::array{4000, 3, 5, 3},
                              {3, 4000, 3, 5},
                              {4000, 2, 1, 1},
                              {700, 700, 2, 3},
                              {640, 480, 200, 150},
                              {5, 5, 3, 3}}) {
    const Rows source(static_cast<std::size_t>(h),
                      std::vector<Pixel>(static_cast<std::size_t>(w), colour));
    EXPECT_EQ(Resampled(source, tw, th), Rows(th, std::vector<Pixel>(tw, colour)))
        << w << " x " << h << " -> " << tw << " x " << th;
  }
}

// 4000 -> 5 with Lanczos3: each output pixel is the kernel-weighted mean of its
// neighbourhood (computed here in long double from the kernel) to within the
// rounding of the weights, not black.
TEST(ResampleImage, ExtremeReductionGivesTheKernelWeightedMean) {
  constexpr int kWidth = 4000;
  std::vector<Pixel> row(kWidth);
  for (int x = 0; x < kWidth; ++x)
    row[x] = {static_cast<std::uint8_t>(x * 255 / (kWidth - 1)),
              static_cast<std::uint8_t>(128 + 100 * std::sin(x / 300.0)), 200};
  const Rows result = Resampled(Rows(2, row), 5, 2);

  const float scale = PassScale(5, kWidth);
  for (int i = 0; i < 5; ++i) {
    const float centre = static_cast<float>(static_cast<long double>(i) / scale);
    const long double width = 3.0L / scale;
    long double sum[3] = {0, 0, 0}, total = 0;
    for (long long j = static_cast<long long>(std::floor(centre - width));
         j <= static_cast<long long>(std::ceil(centre + width)); ++j) {
      const long double k = Lanczos3Filter(static_cast<float>((centre - j) * scale));
      const std::int32_t index = MapSourceIndex(j, kWidth);
      for (int c = 0; c < 3; ++c) sum[c] += k * row[index][c];
      total += k;
    }
    for (int c = 0; c < 3; ++c) {
      const long double mean = std::clamp(sum[c] / total, 0.0L, 255.0L);
      EXPECT_NEAR(result[0][i][c], mean, 1.0) << "position " << i << " channel " << c;
      EXPECT_EQ(result[1][i][c], result[0][i][c]);
    }
  }
}

// The fast path (dense runs, vector loops, threads) against the plain
// reference: random pictures, sizes from 1 pixel to extreme reductions, every
// kernel, the default and odd radii, and each row-pass implementation this
// processor can run (lesser ones stand in for those it cannot).
TEST(ResampleImage, FastPathMatchesReferenceByteForByte) {
  std::mt19937 random(2024);
  struct Case {
    int w, h, tw, th;
  };
  std::vector<Case> cases = {{1, 1, 1, 1},          {1, 1, 7, 3},       {3, 2, 1, 1},
                             {2, 3, 5, 9},          {10, 1, 3, 1},      {1, 10, 1, 3},
                             {100, 100, 1, 1},      {4000, 4, 5, 2},    {5, 4000, 3, 5},
                             {600, 400, 200, 133},  {640, 480, 641, 3}, {333, 17, 190, 140},
                             {1200, 900, 200, 150}, {2400, 30, 40, 7},  {3000, 8, 100, 3}};
  std::uniform_int_distribution<int> size(1, 80);
  for (int n = 0; n < 40; ++n)
    cases.push_back({size(random), size(random), size(random), size(random)});

  for (const Case& c : cases) {
    auto source = RandomBitmap(c.w, c.h, random);
    for (TRowKernel rowKernel :
         {TRowKernel::Avx512Vnni, TRowKernel::Avx512, TRowKernel::Avx2, TRowKernel::Plain}) {
      SetRowKernelLimit(rowKernel);
      for (int kind = 0; kind < kResamplingFilterCount; ++kind) {
        for (float radius : {0.0f, 1.3f}) {
          if (radius != 0 && kind != rfLanczos3 && kind != rfMitchell) continue;
          const float r = radius == 0 ? FilterSupportRadius[kind] : radius;
          TBitmap fast, reference;
          for (TBitmap* t : {&fast, &reference}) {
            t->SetPixelFormat(pf24bit);
            t->SetSize(c.tw, c.th);
          }
          ResampleTwoPass(FilterFunction[kind], *source, fast, r);
          ResampleTwoPassReference(FilterFunction[kind], *source, reference, r);
          ASSERT_EQ(ReadRows(fast), ReadRows(reference))
              << c.w << " x " << c.h << " -> " << c.tw << " x " << c.th << " kind " << kind
              << " radius " << r << " row kernel " << static_cast<int>(rowKernel);
        }
      }
    }
  }
  SetRowKernelLimit(TRowKernel::Avx512Vnni);
}

// Rows handed over one at a time, in any order and some never, give the bytes
// of the whole-bitmap passes over the same rows with the missing ones white.
TEST(StreamingResampler, RowsInAnyOrderMatchTheWholeBitmap) {
  std::mt19937 random(77);
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {{1, 1, 1, 1},       {7, 5, 3, 2},       {64, 48, 64, 48},
                        {300, 200, 40, 27}, {50, 90, 120, 200}, {2000, 6, 30, 1}};
  enum Order { kTopDown, kBottomUp, kShuffledWithGaps };
  for (const Case& c : cases) {
    for (Order order : {kTopDown, kBottomUp, kShuffledWithGaps}) {
      auto source = RandomBitmap(c.w, c.h, random);
      std::vector<int> ys(static_cast<std::size_t>(c.h));
      for (int y = 0; y < c.h; ++y) ys[static_cast<std::size_t>(y)] = y;
      if (order == kBottomUp) std::reverse(ys.begin(), ys.end());
      if (order == kShuffledWithGaps) {
        std::shuffle(ys.begin(), ys.end(), random);
        ys.resize(ys.size() * 2 / 3);
        std::vector<bool> given(static_cast<std::size_t>(c.h));
        for (int y : ys) given[static_cast<std::size_t>(y)] = true;
        for (int y = 0; y < c.h; ++y)
          if (!given[static_cast<std::size_t>(y)])
            std::memset(source->ScanLine(y), 0xFF, 3 * static_cast<std::size_t>(c.w));
      }
      TBitmap streamed;
      streamed.SetSize(c.tw, c.th);
      {
        TStreamingResampler resampler(c.w, c.h, rfLanczos3, 0.0f, streamed);
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(c.w));
        for (int y : ys) {
          // A scratch row that changes after each call: the resampler keeps nothing of it.
          std::memcpy(row.data(), source->ScanLine(y), row.size());
          resampler.PutRow(y, row.data());
          std::fill(row.begin(), row.end(), 0x5A);
        }
        resampler.Finish();
      }
      EXPECT_EQ(ReadRows(streamed), Resampled(ReadRows(*source), c.tw, c.th))
          << c.w << " x " << c.h << " -> " << c.tw << " x " << c.th << " order " << order;
    }
  }
}

}  // namespace
}  // namespace pinchpic
