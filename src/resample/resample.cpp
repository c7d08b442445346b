/*
 * Drives the two-pass resample. Contributor lists for each axis are built across cores and turned
 * into weight runs. ResampleRows then writes a target-width intermediate, and ResampleColumns
 * turns it into the target. ResampleImage prepares both bitmaps and calls ResampleTwoPass.
 * TStreamingResampler splits the same work: its constructor builds the column runs, the row-pass
 * plan and one scratch, PutRow runs the first pass row by row, and Finish whitens missing rows and
 * runs the second pass.
 */
#include "resample/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "resample/parallel.h"
#include "resample/resample_passes.h"
#include "resample/weight_runs.h"

namespace pinchpic {

namespace {

// BuildContributorList with the positions split over the cores: each Lanczos3
// tap costs two sines, which for a large reduction is as much work as the pass.
TContributorList BuildContributorListParallel(std::int32_t targetSize, float scale, float radius,
                                              std::int32_t n, TFilterFunction kernel) {
  TContributorList list(static_cast<std::size_t>(targetSize));
  // When reducing, the kernel is stretched by 1 / scale. For example, radius 3 at scale 0.25 gives
  // width 12, so 25 taps per position.
  const float width = scale < 1.0f ? radius / scale : radius;
  // The cap keeps the conversion to int64 in range for huge widths.
  const auto tapsPerPosition = static_cast<std::int64_t>(std::min(2.0f * width + 1, 1e9f));
  // Roughly 100 multiply-adds' worth per kernel evaluation.
  const int workers = WorkerCountFor(std::int64_t{targetSize} * tapsPerPosition * 100);
  RunSlices(
      targetSize, workers,
      [&](std::int32_t begin, std::int32_t end, int) {
        // Each position writes only its own list entry, so slices need no locking.
        for (std::int32_t i = begin; i < end; ++i)
          list[static_cast<std::size_t>(i)] = BuildContributorEntry(i, scale, radius, n, kernel);
      },
      8);
  return list;
}

}  // namespace

void ResampleImage(std::int32_t newWidth, std::int32_t newHeight, ResamplingFilterKind filter,
                   float radius, TBitmap& source, TBitmap& target) {
  // Only an exact 0 is replaced; any other radius is used as given.
  if (radius == 0.0f) radius = FilterSupportRadius[filter];
  target.ReleaseImage();
  target.SetPixelFormat(pf24bit);
  target.SetWidth(newWidth);
  target.SetHeight(newHeight);
  // Converted because the passes read 3 bytes per pixel.
  source.SetPixelFormat(pf24bit);
  ResampleTwoPass(FilterFunction[filter], source, target, radius);
}

void ResampleTwoPass(TFilterFunction kernel, TBitmap& source, TBitmap& target, float radius) {
  const std::int32_t sourceWidth = source.Width(), sourceHeight = source.Height();
  const std::int32_t targetWidth = target.Width(), targetHeight = target.Height();
  // Returns before anything is allocated, leaving the target as it was just sized.
  if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) return;

  // The intermediate image: target width, source height, rows unpadded. Every
  // byte is written by the first pass, so it is neither cleared nor filled.
  if (!ImageSizeAllowed(targetWidth, sourceHeight))
    throw EInvalidGraphicOperation(Fmt(msg::kImageTooLarge, static_cast<long long>(targetWidth),
                                       static_cast<long long>(sourceHeight)));
  // Rows are unpadded. For example, targetWidth 100 and sourceHeight 50 give 300-byte rows and
  // 15000 bytes in all.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(targetWidth);
  // nothrow new, so a failed allocation surfaces as EOutOfMemory rather than std::bad_alloc.
  std::unique_ptr<std::uint8_t[]> intermediateBits(
      new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(sourceHeight)]);
  if (!intermediateBits) throw EOutOfMemory();
  const TPixelRows intermediate{intermediateBits.get(), rowBytes, targetWidth, sourceHeight};

  const TWeightRuns columns =
      BuildWeightRuns(BuildContributorListParallel(targetWidth, PassScale(targetWidth, sourceWidth),
                                                   radius, sourceWidth, kernel),
                      kRowRunPadding);
  ResampleRows(RowsOf(source), columns, intermediate);

  const TWeightRuns rows = BuildWeightRuns(
      BuildContributorListParallel(targetHeight, PassScale(targetHeight, sourceHeight), radius,
                                   sourceHeight, kernel),
      1);
  // Reads the intermediate only after ResampleRows has returned, and RunSlices waits for every
  // worker before returning.
  ResampleColumns(intermediate, rows, RowsOf(target));
}

// Wraps the nested Scratch type so the header can name this holder without including
// resample_passes.h.
struct TStreamingResampler::ScratchHolder {
  explicit ScratchHolder(const TRowPassPlan& plan) : scratch(plan) {}
  TRowPassPlan::Scratch scratch;
};

TStreamingResampler::TStreamingResampler(std::int32_t sourceWidth, std::int32_t sourceHeight,
                                         ResamplingFilterKind filter, float radius, TBitmap& target)
    : m_target(target), m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight) {
  const std::int32_t targetWidth = target.Width(), targetHeight = target.Height();
  // An early return leaves m_active false, so PutRow and Finish then do nothing and the target is
  // left untouched.
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth == 0 || targetHeight == 0) return;
  m_kernel = FilterFunction[filter];
  m_radius = radius == 0.0f ? FilterSupportRadius[filter] : radius;
  if (!ImageSizeAllowed(targetWidth, sourceHeight))
    throw EInvalidGraphicOperation(Fmt(msg::kImageTooLarge, static_cast<long long>(targetWidth),
                                       static_cast<long long>(sourceHeight)));
  m_rowBytes = 3 * static_cast<std::size_t>(targetWidth);
  // Every row is written by the first pass (or as white at the end), so the
  // intermediate is neither cleared nor filled here.
  m_intermediate = PixelBuffer(m_rowBytes * static_cast<std::size_t>(sourceHeight));
  m_columns = std::make_unique<TWeightRuns>(
      BuildWeightRuns(BuildContributorListParallel(targetWidth, PassScale(targetWidth, sourceWidth),
                                                   m_radius, sourceWidth, m_kernel),
                      kRowRunPadding));
  // The plan keeps a reference to *m_columns. m_plan is declared after m_columns, so it is
  // destroyed first and the reference never outlives the runs.
  m_plan = std::make_unique<TRowPassPlan>(sourceWidth, *m_columns);
  m_scratch = std::make_unique<ScratchHolder>(*m_plan);
  m_given.assign(static_cast<std::size_t>(sourceHeight), false);
  m_active = true;
}

TStreamingResampler::~TStreamingResampler() = default;

void TStreamingResampler::RowPass(int y, const std::uint8_t* bgr) {
  // A one-row view with stride 0; Run with rows [0, 1) reads only this row and writes row y of the
  // intermediate.
  const TPixelRows source{const_cast<std::uint8_t*>(bgr), 0, m_sourceWidth, 1};
  const TPixelRows out{m_intermediate.data() + m_rowBytes * static_cast<std::size_t>(y), m_rowBytes,
                       m_target.Width(), 1};
  // There is a single scratch, so calls to RowPass must not overlap.
  m_plan->Run(source, out, 0, 1, m_scratch->scratch);
}

void TStreamingResampler::PutRow(int y, const std::uint8_t* bgr) {
  // Rows out of range are ignored without error, as are all rows once Finish has run.
  if (!m_active || y < 0 || y >= m_sourceHeight) return;
  RowPass(y, bgr);
  m_given[static_cast<std::size_t>(y)] = true;
}

void TStreamingResampler::Finish() {
  if (!m_active) return;
  std::vector<std::uint8_t> white;
  for (std::int32_t y = 0; y < m_sourceHeight; ++y) {
    if (m_given[static_cast<std::size_t>(y)]) continue;
    // The white row is built at most once, and only when some row is missing.
    if (white.empty()) white.assign(3 * static_cast<std::size_t>(m_sourceWidth), 0xFF);
    RowPass(y, white.data());
  }
  const std::int32_t targetHeight = m_target.Height();
  // The row weights are built only here, since the second pass needs every intermediate row.
  const TWeightRuns rows = BuildWeightRuns(
      BuildContributorListParallel(targetHeight, PassScale(targetHeight, m_sourceHeight), m_radius,
                                   m_sourceHeight, m_kernel),
      1);
  const TPixelRows intermediate{m_intermediate.data(), m_rowBytes, m_target.Width(),
                                m_sourceHeight};
  ResampleColumns(intermediate, rows, RowsOf(m_target));
  // Later calls to PutRow and Finish become no-ops; the intermediate stays allocated until
  // destruction.
  m_active = false;
}

}  // namespace pinchpic
