// Internals of the row pass (the first, horizontal pass), shared by its plain
// implementation and its vector ones. Every implementation gives the bytes of
// the reference pass exactly; resample_passes.cpp picks one per processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/weight_runs.h"

namespace pinchpic::row_pass {

// Everything one row-pass worker reads and writes. Pointers are not owned.
struct RowJob {
  const std::uint8_t* sourceBits;
  std::size_t sourceStride;
  std::int32_t sourceWidth;
  std::uint8_t* targetBits;
  std::size_t targetStride;
  const TWeightRuns* runs;
  std::size_t planeLength;  // entries per channel cache: covers the line and every run
  // Per channel of every position (3 * count, padded to 8): its total and
  // reciprocal, for the eight-at-a-time division; vectorFinish says whether
  // every total suits it.
  const std::int32_t* channelTotals;
  const double* channelReciprocals;
  bool vectorFinish;
};

// One worker's scratch memory, zeroed before the first row. planes holds three
// channel caches of planeLength 16-bit entries (or, for byte weights, three of
// planeLength bytes at its start); sums and bytes hold 3 * count + 8 entries.
struct RowScratch {
  std::int16_t* planes;
  std::int32_t* sums;
  std::uint8_t* bytes;
};

// Totals up to this size keep the products of the vector division in 32 bits.
inline constexpr std::int32_t kMaxVectorTotal = 1 << 22;

// Rows [begin, end) with the compiler-vectorised loops; any weights.
void RowsPlain(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch);

// Whether the processor runs the vector implementations below.
bool HaveAvx2();
bool HaveAvx512();
bool HaveAvx512Vnni();

// Rows [begin, end) with AVX2 or AVX-512 intrinsics; the job's runs must have
// 16-bit weights. useBytes takes the byte weights (which must exist) instead,
// with the AVX-512 dot-product instruction when useVnni is set.
void RowsAvx2(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
              bool useBytes);
void RowsAvx512(const RowJob& job, std::int32_t begin, std::int32_t end, const RowScratch& scratch,
                bool useBytes, bool useVnni);

}  // namespace pinchpic::row_pass
