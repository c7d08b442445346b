/*
 * Turns a contributor list into dense runs in two passes: the first finds each position's lowest
 * and highest source index, pads that span to a multiple of padding and lays the runs end to end;
 * the second adds each contribution into its slot, sums totals and checks every weight for the
 * 16-bit and byte copies.
 */
#include "resample/weight_runs.h"

#include <algorithm>
#include <limits>

namespace pinchpic {

TWeightRuns BuildWeightRuns(const TContributorList& list, std::int32_t padding) {
  TWeightRuns runs;
  const std::size_t count = list.size();
  runs.first.resize(count);
  runs.length.resize(count);
  runs.offset.resize(count);
  runs.total.resize(count);
  runs.reciprocal.resize(count);
  std::size_t weightCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TContributors& contributions = list[i].Contributions;
    // An empty list keeps hi = -1, giving span 0 and a run of length 0 at position 0.
    std::int32_t lo = 0, hi = -1;
    if (!contributions.empty()) {
      const auto [minIt, maxIt] =
          std::minmax_element(contributions.begin(), contributions.end(),
                              [](const TContribution& a, const TContribution& b) {
                                return a.sourceIndex < b.sourceIndex;
                              });
      lo = minIt->sourceIndex;
      hi = maxIt->sourceIndex;
    }
    const std::int32_t span = hi - lo + 1;
    runs.first[i] = lo;
    // For example span 5 with padding 32 gives (5 + 31) / 32 * 32 = 32.
    runs.length[i] = (span + padding - 1) / padding * padding;
    runs.offset[i] = weightCount;
    weightCount += static_cast<std::size_t>(runs.length[i]);
    runs.extent = std::max(runs.extent, lo + runs.length[i]);
  }

  runs.weights.assign(weightCount, 0);
  bool narrow = true, small = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t* run = runs.weights.data() + runs.offset[i];
    std::int32_t total = 0;
    for (const TContribution& c : list[i].Contributions) {
      // Adding, not assigning, merges contributions that land on the same source pixel.
      run[c.sourceIndex - runs.first[i]] += c.weight;
      total += c.weight;
    }
    runs.total[i] = total;
    // Zero makes ChannelValueByReciprocal fall back to ChannelValue.
    runs.reciprocal[i] = total > 0 ? 1.0 / total : 0.0;
    for (std::int32_t k = 0; k < runs.length[i]; ++k) {
      narrow = narrow && run[k] >= std::numeric_limits<std::int16_t>::min() &&
               run[k] <= std::numeric_limits<std::int16_t>::max();
      small = small && run[k] >= -kMaxByteWeight && run[k] <= kMaxByteWeight;
    }
  }
  if (narrow) runs.narrowWeights.assign(runs.weights.begin(), runs.weights.end());
  if (small) runs.byteWeights.assign(runs.weights.begin(), runs.weights.end());
  return runs;
}

}  // namespace pinchpic
