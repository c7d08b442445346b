/*
 * PNG row filters in both directions, all arithmetic done modulo 256 through uint8_t casts.
 * UnfilterRow rebuilds a row in place from its filtered bytes and the prior row. FilterRow writes
 * one candidate into a separate buffer, and FilterScore rates a candidate for the encoder's
 * choice. `step` is the byte count of one complete pixel: the bytes before it have no left
 * neighbour and use zero instead. Paeth reversal goes to an unrolled template for steps 1, 3, 4, 6
 * and 8 and to a generic loop otherwise.
 */
#include "png/png_filters.h"

namespace pinchpic {

namespace {

// The Paeth reversal is the decoder's hottest loop on photographs; the step is a
// template parameter so that the common pixel sizes get unrolled code.
template <unsigned kStep>
void UnpaethFixed(std::uint8_t* row, const std::uint8_t* prior, std::size_t count) {
  // Capping at count keeps a row shorter than one pixel in bounds. With a = c = 0 the predictor
  // yields b, so these bytes only add the byte above.
  const std::size_t head = count < kStep ? count : kStep;
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
  for (std::size_t i = kStep; i < count; ++i) {
    // Widened to int so that the differences can go negative. Example: a=10, b=20, c=15 gives
    // pa=5, pb=5, pc=0, so c is predicted.
    const int a = row[i - kStep], b = prior[i], c = prior[i - kStep];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    row[i] = static_cast<std::uint8_t>(row[i] + predicted);
  }
}

// For steps without a template: the left and upper-left bytes are zero inside the first pixel.
void UnpaethAny(std::uint8_t* row, const std::uint8_t* prior, std::size_t count, unsigned step) {
  for (std::size_t i = 0; i < count; ++i) {
    const int a = i >= step ? row[i - step] : 0;
    const int c = i >= step ? prior[i - step] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(a, prior[i], c));
  }
}

}  // namespace

void UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t count, unsigned step) {
  switch (filter) {
    case 1:  // Sub
      // Runs left to right because row[i - step] must already be rebuilt; the first pixel's bytes
      // stay as they are.
      for (std::size_t i = step; i < count; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      break;
    case 2:  // Up
      for (std::size_t i = 0; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      break;
    case 3:  // Average, the sum taken without overflow
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0;
        // The operands are promoted before the shift, so prior 200 and left 200 give 400 >> 1 =
        // 200, not a wrapped value.
        row[i] = static_cast<std::uint8_t>(row[i] + ((prior[i] + left) >> 1));
      }
      break;
    case 4:  // Paeth
      switch (step) {
        case 1:
          UnpaethFixed<1>(row, prior, count);
          break;
        case 3:
          UnpaethFixed<3>(row, prior, count);
          break;
        case 4:
          UnpaethFixed<4>(row, prior, count);
          break;
        case 6:
          UnpaethFixed<6>(row, prior, count);
          break;
        case 8:
          UnpaethFixed<8>(row, prior, count);
          break;
        default:
          UnpaethAny(row, prior, count, step);
          break;
      }
      break;
    default:
      break;  // None, and types PNG does not define
  }
}

void FilterRow(std::uint8_t filter, const std::uint8_t* row, const std::uint8_t* prior,
               std::uint8_t* out, std::size_t count, unsigned step) {
  const std::size_t head = count < step ? count : step;
  switch (filter) {
    case 1:  // Sub
      // Sub's first pixel has a zero left neighbour, so its bytes are copied raw.
      for (std::size_t i = 0; i < head; ++i) out[i] = row[i];
      for (std::size_t i = step; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
      break;
    case 2:  // Up
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
      break;
    case 3:  // Average
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
      for (std::size_t i = step; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - ((prior[i] + row[i - step]) >> 1));
      break;
    case 4:  // Paeth
      // Inside the first pixel the Paeth predictor reduces to the byte above, as with Up.
      for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
      for (std::size_t i = step; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(
            row[i] - PaethPredictor(row[i - step], prior[i], prior[i - step]));
      break;
    default:
      // Type 0 and any unknown type give the raw row.
      for (std::size_t i = 0; i < count; ++i) out[i] = row[i];
      break;
  }
}

// Higher is better: the encoder keeps the candidate with the largest score. Fewer than three bytes
// score 0. Example: {0,0,0,5} counts j=2 only, so its score is 1.
std::size_t FilterScore(const std::uint8_t* candidate, std::size_t count) {
  std::size_t score = 0;
  for (std::size_t j = 2; j < count; ++j)
    if (candidate[j] == candidate[j - 1] || candidate[j] == candidate[j - 2]) ++score;
  return score;
}

}  // namespace pinchpic
