// The plain two-pass resampler, written as directly as possible: one
// contributor list per pass, three integer line caches, one weighted sum per
// output pixel. It is the reference the fast path (resample.h) must match byte
// for byte, and the baseline its benchmark is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"
#include "resample/contributors.h"

namespace pinchpic {

// One line of a pass split into its channels.
struct TLineCache {
  std::vector<std::int32_t> red, green, blue;
  void Resize(std::size_t count);
};

struct TPixel24 {
  std::uint8_t blue, green, red;
};

// Fills the caches from count pixels of 3 bytes (blue, green, red) each, step
// bytes apart, starting at first.
void LoadLineCache(TLineCache& cache, std::int32_t count, std::ptrdiff_t step,
                   const std::uint8_t* first);

// One channel of a weighted pixel from its weighted sum and the total weight:
// the sum divided by the total (truncated toward zero), or, for a total of 0,
// the sum shifted right by 8 as an unsigned value; then clamped to 0..255.
inline std::uint8_t ChannelValue(std::int32_t sum, std::int32_t total) {
  if (total == 0) {
    // Only reachable for lists built elsewhere: BuildContributorEntry never
    // leaves a position whose weights sum to 0.
    const std::uint32_t shifted = static_cast<std::uint32_t>(sum) >> 8;
    return static_cast<std::uint8_t>(shifted > 255 ? 255 : shifted);
  }
  const std::int32_t value = sum / total;
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The pixel of one target position from the caches, in signed 32-bit sums.
TPixel24 WeightedPixel(const TLineCache& cache, const TContributorEntry& entry);

// Source rows (24-bit) into intermediate rows: intermediate has the source's
// height and list.size() columns.
void ResampleFirstPassReference(TBitmap& source, const TContributorList& list,
                                TBitmap& intermediate);
// Intermediate columns into target columns: target has the intermediate's width
// and list.size() rows.
void ResampleSecondPassReference(TBitmap& intermediate, const TContributorList& list,
                                 TBitmap& target);

// The whole reference operation on 24-bit bitmaps, target already sized.
void ResampleTwoPassReference(TFilterFunction kernel, TBitmap& source, TBitmap& target,
                              float radius);

}  // namespace pinchpic
