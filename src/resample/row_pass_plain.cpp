// The row pass in plain loops that the compiler vectorises; cloned for AVX2
// and chosen at run time, the default clone being plain SSE2.
#include "resample/resample_reference.h"
#include "resample/row_pass.h"
#include "resample/vector_clones.h"

namespace pinchpic::row_pass {

namespace {

// Rows [begin, end) with weights of type Weight.
template <typename Weight>
inline void RowsWithWeights(const RowJob& job, const Weight* weights, std::int32_t begin,
                            std::int32_t end, std::int16_t* planes) {
  const TWeightRuns& runs = *job.runs;
  std::int16_t* blue = planes;
  std::int16_t* green = planes + job.planeLength;
  std::int16_t* red = planes + 2 * job.planeLength;
  const std::size_t count = runs.size();
  // The rows are read once, straight from memory, and the weighted sums keep
  // the memory idle: fetch the next row while this one is being filtered.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(job.sourceWidth);
  const std::size_t linesPerPosition = count == 0 ? 0 : (rowBytes / 64 + count) / count;
  for (std::int32_t y = begin; y < end; ++y) {
    const std::uint8_t* row = job.sourceBits + job.sourceStride * static_cast<std::size_t>(y);
    for (std::int32_t m = 0; m < job.sourceWidth; ++m) {
      blue[m] = row[3 * m];
      green[m] = row[3 * m + 1];
      red[m] = row[3 * m + 2];
    }
    const std::uint8_t* next = y + 1 < end ? row + job.sourceStride : nullptr;
    std::uint8_t* out = job.targetBits + job.targetStride * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < count; ++i) {
      if (next) {
        for (std::size_t line = i * linesPerPosition;
             line < (i + 1) * linesPerPosition && 64 * line < rowBytes; ++line)
          __builtin_prefetch(next + 64 * line, 0, 2);  // into the second-level cache
      }
      const Weight* w = weights + runs.offset[i];
      const std::int32_t first = runs.first[i];
      const std::int16_t* b = blue + first;
      const std::int16_t* g = green + first;
      const std::int16_t* r = red + first;
      std::int32_t sumBlue = 0, sumGreen = 0, sumRed = 0;
      const std::int32_t length = runs.length[i];
      for (std::int32_t k = 0; k < length; ++k) {
        sumBlue += static_cast<std::int32_t>(w[k]) * b[k];
        sumGreen += static_cast<std::int32_t>(w[k]) * g[k];
        sumRed += static_cast<std::int32_t>(w[k]) * r[k];
      }
      const std::int32_t total = runs.total[i];
      const double reciprocal = runs.reciprocal[i];
      out[3 * i] = ChannelValueByReciprocal(sumBlue, total, reciprocal);
      out[3 * i + 1] = ChannelValueByReciprocal(sumGreen, total, reciprocal);
      out[3 * i + 2] = ChannelValueByReciprocal(sumRed, total, reciprocal);
    }
  }
}

PINCHPIC_VECTOR_CLONES
void RowsNarrow(const RowJob& job, std::int32_t begin, std::int32_t end, std::int16_t* planes) {
  RowsWithWeights(job, job.runs->narrowWeights.data(), begin, end, planes);
}

PINCHPIC_VECTOR_CLONES
void RowsWide(const RowJob& job, std::int32_t begin, std::int32_t end, std::int16_t* planes) {
  RowsWithWeights(job, job.runs->weights.data(), begin, end, planes);
}

}  // namespace

void RowsPlain(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch) {
  if (!job.runs->narrowWeights.empty())
    RowsNarrow(job, begin, end, scratch.planes);
  else
    RowsWide(job, begin, end, scratch.planes);
}

}  // namespace pinchpic::row_pass
