#include "resample/resample.h"

#include "resample/resample_passes.h"
#include "resample/weight_runs.h"

namespace pinchpic {

void ResampleImage(std::int32_t newWidth, std::int32_t newHeight, ResamplingFilterKind filter,
                   float radius, TBitmap& source, TBitmap& target) {
  if (radius == 0.0f) radius = FilterSupportRadius[filter];
  target.ReleaseImage();
  target.SetPixelFormat(pf24bit);
  target.SetWidth(newWidth);
  target.SetHeight(newHeight);
  source.SetPixelFormat(pf24bit);
  ResampleTwoPass(FilterFunction[filter], source, target, radius);
}

void ResampleTwoPass(TFilterFunction kernel, TBitmap& source, TBitmap& target, float radius) {
  const std::int32_t sourceWidth = source.Width(), sourceHeight = source.Height();
  const std::int32_t targetWidth = target.Width(), targetHeight = target.Height();
  if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) return;

  TBitmap intermediate;
  intermediate.SetPixelFormat(pf24bit);
  intermediate.SetSize(targetWidth, sourceHeight);

  const TWeightRuns columns =
      BuildWeightRuns(BuildContributorList(targetWidth, PassScale(targetWidth, sourceWidth), radius,
                                           sourceWidth, kernel),
                      kRowRunPadding);
  ResampleRows(source, columns, intermediate);

  const TWeightRuns rows =
      BuildWeightRuns(BuildContributorList(targetHeight, PassScale(targetHeight, sourceHeight),
                                           radius, sourceHeight, kernel),
                      1);
  ResampleColumns(intermediate, rows, target);
}

}  // namespace pinchpic
