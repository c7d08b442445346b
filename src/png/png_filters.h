// PNG row filters: the Paeth predictor, reversing a filtered row (decoder), making
// the filtered candidates and scoring them (encoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace pinchpic {

// The PNG standard's predictor with its tie order: a = left, b = above, c = upper left.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Reverses filter type `filter` on count bytes of row in place, with prior the
// previous row of the same pass (zero for the first) and step the bytes per
// complete pixel. Types above 4 leave the row unchanged.
void UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t count, unsigned step);

// Writes the filter-type `filter` (1..4) candidate of row into out.
void FilterRow(std::uint8_t filter, const std::uint8_t* row, const std::uint8_t* prior,
               std::uint8_t* out, std::size_t count, unsigned step);

// The encoder's score of a candidate: positions j = 2 .. count-1 whose byte equals
// one of the two bytes before it.
std::size_t FilterScore(const std::uint8_t* candidate, std::size_t count);

}  // namespace pinchpic
