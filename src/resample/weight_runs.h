// A pass's contributor list as dense weight runs: for every target position,
// one weight per source position over a contiguous range, duplicates (taps
// mirrored or clamped onto the same pixel) merged and gaps filled with zero
// weights. The sums it gives are the list's sums term for term, so results are
// identical; the fast passes read it with plain contiguous loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample/contributors.h"
#include "resample/resample_reference.h"

namespace pinchpic {

// A byte weight times two pixel bytes, added, stays inside 16 bits: 2 * 255 * 64 < 32768.
inline constexpr std::int32_t kMaxByteWeight = 64;

struct TWeightRuns {
  std::vector<std::int32_t> first;    // first source position of each run
  std::vector<std::int32_t> length;   // run length, padded (see BuildWeightRuns)
  std::vector<std::size_t> offset;    // start of each run in weights
  std::vector<std::int32_t> total;    // sum of the run's weights
  std::vector<double> reciprocal;     // 1 / total where total > 0, else 0
  std::vector<std::int32_t> weights;  // all runs, one after another
  // The same weights as 16-bit values when every one fits (always, unless
  // the pass has refined positions); empty otherwise.
  std::vector<std::int16_t> narrowWeights;
  // And as 8-bit values when every one lies within +-kMaxByteWeight (strong
  // reductions, where weights are small); empty otherwise.
  std::vector<std::int8_t> byteWeights;
  // Largest first + length: a line cache this long covers every run.
  std::int32_t extent = 0;

  std::size_t size() const { return first.size(); }
};

// ChannelValue(sum, total) without a division: with reciprocal = 1 / total
// (total > 0) the product is within 2^-44 of the quotient, so truncating it is
// off by at most one, which the two integer checks put right. Other totals
// take ChannelValue itself.
inline std::uint8_t ChannelValueByReciprocal(std::int32_t sum, std::int32_t total,
                                             double reciprocal) {
  if (reciprocal == 0) return ChannelValue(sum, total);
  if (sum <= 0) return 0;
  if (sum >= std::int64_t{256} * total) return 255;
  std::int64_t q = static_cast<std::int64_t>(sum * reciprocal);
  if ((q + 1) * total <= sum) ++q;
  if (q * total > sum) --q;
  return static_cast<std::uint8_t>(q);
}

// Builds the runs of list; each run's length is rounded up to a multiple of
// padding (>= 1) with zero weights, so runs may reach past the line's end by up
// to padding - 1 positions.
TWeightRuns BuildWeightRuns(const TContributorList& list, std::int32_t padding);

}  // namespace pinchpic
