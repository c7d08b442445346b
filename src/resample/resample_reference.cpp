/*
 * Computes the resample in the most direct form. LoadLineCache splits one line into three int32
 * channel arrays, a row when the step is 3 and a column when the step is the stride. WeightedPixel
 * forms each channel's weighted sum and divides it by the total through ChannelValue. The first
 * pass maps source rows into an intermediate bitmap, and the second maps intermediate columns into
 * the target. ResampleTwoPassReference allocates the intermediate and builds one contributor list
 * per pass.
 */
#include "resample/resample_reference.h"

#include <memory>

namespace pinchpic {

void TLineCache::Resize(std::size_t count) {
  red.resize(count);
  green.resize(count);
  blue.resize(count);
}

void LoadLineCache(TLineCache& cache, std::int32_t count, std::ptrdiff_t step,
                   const std::uint8_t* first) {
  const std::uint8_t* p = first;
  for (std::int32_t m = 0; m < count; ++m, p += step) {
    // Pixels are stored blue, green, red, so byte 2 is red.
    cache.red[m] = p[2];
    cache.green[m] = p[1];
    cache.blue[m] = p[0];
  }
}

TPixel24 WeightedPixel(const TLineCache& cache, const TContributorEntry& entry) {
  std::int32_t sumRed = 0, sumGreen = 0, sumBlue = 0, total = 0;
  for (const TContribution& c : entry.Contributions) {
    // For example, weights 192 and 64 on red values 200 and 100 sum to 44800 with total 256, which
    // gives 175.
    sumRed += c.weight * cache.red[c.sourceIndex];
    sumGreen += c.weight * cache.green[c.sourceIndex];
    sumBlue += c.weight * cache.blue[c.sourceIndex];
    total += c.weight;
  }
  return {ChannelValue(sumBlue, total), ChannelValue(sumGreen, total), ChannelValue(sumRed, total)};
}

namespace {

void StorePixel(std::uint8_t* p, TPixel24 pixel) {
  p[0] = pixel.blue;
  p[1] = pixel.green;
  p[2] = pixel.red;
}

}  // namespace

void ResampleFirstPassReference(TBitmap& source, const TContributorList& list,
                                TBitmap& intermediate) {
  const std::int32_t sourceWidth = source.Width();
  const std::int32_t height = intermediate.Height();
  TLineCache cache;
  // Sized to the source width; every sourceIndex in the list must fall below it.
  cache.Resize(static_cast<std::size_t>(sourceWidth));
  for (std::int32_t y = 0; y < height; ++y) {
    // The intermediate has the source's height, so source row y feeds intermediate row y.
    LoadLineCache(cache, sourceWidth, 3, source.ScanLine(y));
    std::uint8_t* out = intermediate.ScanLine(y);
    for (std::size_t i = 0; i < list.size(); ++i)
      StorePixel(out + 3 * i, WeightedPixel(cache, list[i]));
  }
}

void ResampleSecondPassReference(TBitmap& intermediate, const TContributorList& list,
                                 TBitmap& target) {
  const std::int32_t width = target.Width();
  const std::int32_t sourceHeight = intermediate.Height();
  // Steps of one stride walk down column x, starting at row 0.
  const auto step = static_cast<std::ptrdiff_t>(intermediate.Stride());
  TLineCache cache;
  cache.Resize(static_cast<std::size_t>(sourceHeight));
  for (std::int32_t x = 0; x < width; ++x) {
    LoadLineCache(cache, sourceHeight, step, intermediate.ScanLine(0) + 3 * x);
    for (std::size_t j = 0; j < list.size(); ++j)
      StorePixel(target.ScanLine(static_cast<int>(j)) + 3 * x, WeightedPixel(cache, list[j]));
  }
}

void ResampleTwoPassReference(TFilterFunction kernel, TBitmap& source, TBitmap& target,
                              float radius) {
  const std::int32_t sourceWidth = source.Width(), sourceHeight = source.Height();
  const std::int32_t targetWidth = target.Width(), targetHeight = target.Height();
  if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) return;

  TBitmap intermediate;
  intermediate.SetPixelFormat(pf24bit);
  // Here the intermediate is an ordinary bitmap, with the bitmap's own row stride.
  intermediate.SetSize(targetWidth, sourceHeight);

  const TContributorList columns = BuildContributorList(
      targetWidth, PassScale(targetWidth, sourceWidth), radius, sourceWidth, kernel);
  ResampleFirstPassReference(source, columns, intermediate);

  const TContributorList rows = BuildContributorList(
      targetHeight, PassScale(targetHeight, sourceHeight), radius, sourceHeight, kernel);
  ResampleSecondPassReference(intermediate, rows, target);
}

}  // namespace pinchpic
