// Contributor lists against lists computed apart from this code: the literals
// below are the output of contributor_lists.py (numpy float32 and x87
// longdouble, half-to-even rounding), pasted unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "resample/contributors.h"

namespace pinchpic {
namespace {

using Pairs = std::vector<std::vector<TContribution>>;

void ExpectList(const TContributorList& actual, const Pairs& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TContributors& got = actual[i].Contributions;
    ASSERT_EQ(got.size(), expected[i].size()) << what << " position " << i;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].weight, expected[i][k].weight) << what << " position " << i << " tap " << k;
      EXPECT_EQ(got[k].sourceIndex, expected[i][k].sourceIndex)
          << what << " position " << i << " tap " << k;
    }
    EXPECT_FALSE(actual[i].refined) << what << " position " << i;
  }
}

TContributorList Lanczos3List(std::int32_t target, std::int32_t source) {
  return BuildContributorList(target, PassScale(target, source), FilterSupportRadius[rfLanczos3],
                              source, Lanczos3Filter);
}

struct ListCase {
  std::int32_t source, target;
  Pairs expected;
};

// clang-format off
const ListCase kListCases[] = {
  // Shrinking with a support wider than the line: taps mirrored once, then clamped.
  {10, 3, {{{1, 9}, {2, 9}, {2, 9}, {-3, 8}, {-7, 7}, {-8, 6}, {-4, 5}, {6, 4}, {22, 3}, {39, 2}, {52, 1}, {57, 0}, {52, 1}, {39, 2}, {22, 3}, {6, 4}, {-4, 5}, {-8, 6}, {-7, 7}, {-3, 8}, {2, 9}, {2, 8}, {1, 7}}, {{1, 7}, {2, 6}, {1, 5}, {-2, 4}, {-5, 3}, {-8, 2}, {-7, 1}, {13, 1}, {30, 2}, {46, 3}, {56, 4}, {56, 5}, {46, 6}, {30, 7}, {13, 8}, {-7, 9}, {-8, 8}, {-5, 7}, {-2, 6}, {1, 5}, {2, 4}, {1, 3}}, {{1, 3}, {2, 2}, {2, 1}, {-3, 1}, {-7, 2}, {-8, 3}, {-4, 4}, {6, 5}, {22, 6}, {39, 7}, {52, 8}, {57, 9}, {52, 9}, {39, 8}, {22, 7}, {6, 6}, {-4, 5}, {-8, 4}, {-7, 3}, {-3, 2}, {2, 0}, {2, 0}, {1, 0}}}},
  // Same size: one tap of weight 256 each (Lanczos3 at 1 and 2 rounds away).
  {7, 7, {{{256, 0}}, {{256, 1}}, {{256, 2}}, {{256, 3}}, {{256, 4}}, {{256, 5}}, {{256, 6}}}},
  // One source pixel: every tap lands on it.
  {1, 10, {{{256, 0}}, {{4, 0}, {-18, 0}, {251, 0}, {24, 0}, {-6, 0}}, {{7, 0}, {-30, 0}, {238, 0}, {53, 0}, {-13, 0}, {1, 0}}, {{8, 0}, {-36, 0}, {216, 0}, {86, 0}, {-21, 0}, {3, 0}}, {{8, 0}, {-38, 0}, {188, 0}, {121, 0}, {-29, 0}, {4, 0}}, {{6, 0}, {-35, 0}, {156, 0}, {156, 0}, {-35, 0}, {6, 0}}, {{4, 0}, {-29, 0}, {121, 0}, {188, 0}, {-38, 0}, {8, 0}}, {{3, 0}, {-21, 0}, {86, 0}, {216, 0}, {-36, 0}, {8, 0}}, {{1, 0}, {-13, 0}, {53, 0}, {238, 0}, {-30, 0}, {7, 0}}, {{-6, 0}, {24, 0}, {251, 0}, {-18, 0}, {4, 0}}}},
  // Enlarging: the right end mirrors as 2n - 1 - j, which repeats the edge pixel.
  {5, 12, {{{256, 0}}, {{8, 2}, {-38, 1}, {199, 0}, {108, 1}, {-26, 2}, {4, 3}}, {{2, 2}, {-19, 1}, {77, 0}, {223, 1}, {-35, 2}, {8, 3}}, {{4, 1}, {-17, 0}, {252, 1}, {22, 2}, {-5, 3}}, {{7, 1}, {-36, 0}, {171, 1}, {140, 2}, {-32, 3}, {5, 4}}, {{1, 1}, {-12, 0}, {47, 1}, {241, 2}, {-28, 3}, {7, 4}}, {{7, 0}, {-28, 1}, {241, 2}, {47, 3}, {-12, 4}, {1, 4}}, {{5, 0}, {-32, 1}, {140, 2}, {171, 3}, {-36, 4}, {7, 4}}, {{-5, 1}, {22, 2}, {252, 3}, {-17, 4}, {4, 4}}, {{8, 1}, {-35, 2}, {223, 3}, {77, 4}, {-19, 4}, {2, 3}}, {{4, 1}, {-26, 2}, {108, 3}, {199, 4}, {-38, 4}, {8, 3}}, {{256, 4}}}},
};
// clang-format on

TEST(ResampleContributors, Lanczos3ListsMatchIndependentComputation) {
  for (const ListCase& c : kListCases) {
    const std::string what = std::to_string(c.source) + " -> " + std::to_string(c.target);
    ExpectList(Lanczos3List(c.target, c.source), c.expected, what.c_str());
  }
}

// Positions where a naive double-precision implementation gets one weight
// wrong (-8 instead of -9, 6 instead of 7): the float stores and extended
// products decide these.
TEST(ResampleContributors, ExtendedPrecisionDecidesBorderlineWeights) {
  struct Case {
    std::int32_t source, target, position;
    std::vector<TContribution> expected;
  };
  // clang-format off
  const Case cases[] = {
    {160, 128, 102, {{5, 125}, {-30, 126}, {108, 127}, {184, 128}, {-6, 129}, {-9, 130}, {3, 131}}},
    {217, 95, 71, {{1, 157}, {3, 158}, {-6, 159}, {-16, 160}, {7, 161}, {68, 162}, {111, 163}, {86, 164}, {22, 165}, {-15, 166}, {-10, 167}, {2, 168}, {2, 169}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const float scale = PassScale(c.target, c.source);
    const TContributorEntry entry =
        BuildContributorEntry(c.position, scale, 3.0f, c.source, Lanczos3Filter);
    ExpectList({entry}, {c.expected},
               (std::to_string(c.source) + " -> " + std::to_string(c.target)).c_str());
  }
}

TEST(ResampleContributors, PassScale) {
  EXPECT_EQ(PassScale(10, 1), 10.0f);
  EXPECT_EQ(PassScale(1, 100), 0.01f);
  EXPECT_EQ(PassScale(7, 7), 1.0f);
  EXPECT_EQ(PassScale(3, 10), static_cast<float>(2.0 / 9.0));
  EXPECT_EQ(PassScale(200, 6000), static_cast<float>(199.0 / 5999.0));
}

TEST(ResampleContributors, SourceIndexMirrorsOnceThenClamps) {
  struct Case {
    std::int64_t j;
    std::int32_t n, expected;
  };
  const Case cases[] = {
      {0, 5, 0},
      {4, 5, 4},
      {-1, 5, 1},
      {-4, 5, 4},
      {-5, 5, 4},
      {-9, 5, 4},
      {5, 5, 4},
      {6, 5, 3},
      {9, 5, 0},
      {10, 5, 0},
      {15, 5, 0},
      {-3, 1, 0},
      {2, 1, 0},
      {0, 1, 0},
      {-3000000000LL, 7, 6},
      {3000000000LL, 7, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapSourceIndex(c.j, c.n), c.expected) << "j " << c.j << " n " << c.n;
}

TEST(ResampleContributors, EveryIndexStaysInsideTheLine) {
  for (std::int32_t source : {1, 2, 3, 4, 9, 50}) {
    for (std::int32_t target : {1, 2, 3, 4, 7, 60}) {
      for (int kind = 0; kind < kResamplingFilterCount; ++kind) {
        const TContributorList list =
            BuildContributorList(target, PassScale(target, source), FilterSupportRadius[kind],
                                 source, FilterFunction[kind]);
        for (const TContributorEntry& entry : list) {
          EXPECT_NE(entry.Total(), 0);
          for (const TContribution& c : entry.Contributions) {
            EXPECT_GE(c.sourceIndex, 0);
            EXPECT_LT(c.sourceIndex, source);
          }
        }
      }
    }
  }
}

// 4000 -> 5: scale * 256 is about 0.32, so every 1/256 weight rounds to 0 and
// each list would be left empty (a black picture). Such positions are
// refined: weights Round(k * 2^22 / sum |k|) over the same taps.
TEST(ResampleContributors, AllZeroPositionsAreRefined) {
  const float scale = PassScale(5, 4000);
  ASSERT_LT(scale * 256, 0.5f);
  const TContributorList list = Lanczos3List(5, 4000);
  for (const TContributorEntry& entry : list) {
    EXPECT_TRUE(entry.refined);
    std::int64_t magnitude = 0;
    for (const TContribution& c : entry.Contributions) magnitude += std::abs(c.weight);
    // Normalised to about 2^22 in magnitude, and never past 2^23.
    EXPECT_GT(magnitude, 4194304 - 4096);  // each of ~6000 taps loses < 0.5
    EXPECT_LE(magnitude, 8388608);
    EXPECT_GT(entry.Total(), 0);
  }
}

// Where the 1/256 weights do not all vanish they are kept as they are, even if
// they are coarse: 300 -> 2 has scale 1/299, yet its centre taps round to 1.
TEST(ResampleContributors, NonZeroTotalsKeepTheCoarseWeights) {
  const TContributorList list = Lanczos3List(2, 300);
  for (const TContributorEntry& entry : list) {
    EXPECT_FALSE(entry.refined);
    for (const TContribution& c : entry.Contributions) EXPECT_LE(std::abs(c.weight), 256);
  }
}

TEST(ResampleContributors, RefinedWeightsFallBackToTheNearestPixelForHugeSupports) {
  // 2^25 pixels into 3 with the box: 2^24 taps of kernel value 1 each, so
  // every refined weight is 2^22 / 2^24 = 0.25 and rounds away. The position
  // takes the pixel nearest its centre (2^24 - 0.5, stored as float: 2^24).
  const std::int32_t source = 1 << 25;
  const TContributorEntry entry =
      BuildContributorEntry(1, PassScale(3, source), 0.5f, source, BoxFilter);
  EXPECT_TRUE(entry.refined);
  ASSERT_EQ(entry.Contributions.size(), 1u);
  EXPECT_EQ(entry.Contributions[0].weight, 1);
  EXPECT_EQ(entry.Contributions[0].sourceIndex, 1 << 24);
}

}  // namespace
}  // namespace pinchpic
