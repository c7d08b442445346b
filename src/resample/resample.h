// The two-pass resampler: scales a working bitmap to any size with one of the
// kernels of filters.h. The first pass changes the width (source rows into an
// intermediate bitmap), the second the height (intermediate columns into the
// target); weights are integers in units of 1/256 (contributors.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pixel_buffer.h"
#include "resample/contributors.h"
#include "resample/filters.h"

namespace pinchpic {

// Resamples source into target at newWidth x newHeight. radius 0 selects the
// filter's FilterSupportRadius. The target drops its image and becomes a 24-bit
// bitmap of the new size (white; left so when any size is 0); the source is
// converted to 24 bits in place and otherwise left unchanged. A negative size
// raises the bitmap layer's "Invalid bitmap size"; allocation failures raise
// EOutOfMemory. Separate threads may resample separate bitmaps at once.
void ResampleImage(std::int32_t newWidth, std::int32_t newHeight, ResamplingFilterKind filter,
                   float radius, TBitmap& source, TBitmap& target);

// The worker behind ResampleImage: both bitmaps 24-bit, the target already
// sized. Does nothing when either bitmap has no pixels.
void ResampleTwoPass(TFilterFunction kernel, TBitmap& source, TBitmap& target, float radius);

class TRowPassPlan;
struct TWeightRuns;

// The two passes of ResampleTwoPass with the source handed over row by row, so
// that the source picture is never held whole: each row goes through the first
// pass as it comes and only the target-width intermediate is kept. The bytes
// are those ResampleTwoPass gives for a source bitmap of the same rows.
class TStreamingResampler : public TRowSink {
 public:
  // A source of sourceWidth x sourceHeight into target, which must be 24-bit
  // and sized already (and is not owned). radius 0 selects the filter's
  // FilterSupportRadius. Nothing is prepared when a size is 0: the target is
  // then left as it is. Raises the image-size message when the intermediate
  // would be too large and EOutOfMemory when it cannot be had.
  TStreamingResampler(std::int32_t sourceWidth, std::int32_t sourceHeight,
                      ResamplingFilterKind filter, float radius, TBitmap& target);
  ~TStreamingResampler() override;

  // Row y (0 = top) of the source: sourceWidth pixels of blue, green, red.
  // Rows may come in any order; a row given twice replaces the first.
  void PutRow(int y, const std::uint8_t* bgr) override;
  // Nothing to do: the sizes were given when it was made.
  void BeginRows(int, int) override {}

  // Source rows never given count as white, as in a new bitmap. Runs the
  // second pass into the target.
  void Finish();

 private:
  void RowPass(int y, const std::uint8_t* bgr);

  TBitmap& m_target;
  std::int32_t m_sourceWidth = 0, m_sourceHeight = 0;
  bool m_active = false;
  TFilterFunction m_kernel = nullptr;
  float m_radius = 0;
  PixelBuffer m_intermediate;
  std::size_t m_rowBytes = 0;
  std::unique_ptr<TWeightRuns> m_columns;
  std::unique_ptr<TRowPassPlan> m_plan;
  struct ScratchHolder;
  std::unique_ptr<ScratchHolder> m_scratch;
  std::vector<bool> m_given;
};

}  // namespace pinchpic
