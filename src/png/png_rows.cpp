/*
 * Converts between unfiltered PNG rows and the image buffer, and supplies the row byte counts and
 * filter distance that sized rows depend on. Samples are addressed by bit offset, so packed 1, 2
 * and 4-bit rows share one pair of helpers. Each decode or encode picks its path by colour type
 * and bit depth. When a row maps onto buffer columns 0, 1, 2 and on in order, it is copied as it
 * stands.
 */
#include "png/png_rows.h"

#include <cstring>

namespace pinchpic {

// Worked: type 2 at depth 16 with 10 pixels is 10*16*3/8 = 60 bytes. The default case rounds
// partial bytes up, so 10 one-bit pixels take (10+7)/8 = 2 bytes.
std::size_t RowByteCount(std::uint8_t colorType, std::uint8_t bitDepth, std::uint64_t pixels) {
  switch (colorType) {
    case 2:
      return static_cast<std::size_t>(pixels * bitDepth * 3 / 8);
    case 4:
      return static_cast<std::size_t>(pixels * bitDepth * 2 / 8);
    case 6:
      return static_cast<std::size_t>(pixels * bitDepth * 4 / 8);
    default:
      return static_cast<std::size_t>((pixels * bitDepth + 7) / 8);
  }
}

// Worked: type 2 gives 3 at depth 8 and 6 at depth 16. Type 4 gives 2 and 4. Type 6 gives 4 and 8.
// Packed types give 1.
unsigned FilterStep(std::uint8_t colorType, std::uint8_t bitDepth) {
  switch (colorType) {
    case 0:
      return bitDepth == 16 ? 2 : 1;
    case 2:
      return bitDepth * 3u / 8;
    case 4:
      return bitDepth / 4u;
    case 6:
      return bitDepth / 2u;
    default:
      return 1;
  }
}

namespace {

// Sample i of a packed row of `bits`-bit samples, most significant first.
inline unsigned PackedSample(const std::uint8_t* row, std::uint32_t i, unsigned bits) {
  // Worked for 4-bit samples: i = 3 is bit 12, so byte 1 with shift 8-4-4 = 0, which is the low
  // nibble of the second byte.
  const std::uint64_t bit = std::uint64_t{i} * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void PutPackedSample(std::uint8_t* row, std::uint32_t i, unsigned bits, unsigned value) {
  const std::uint64_t bit = std::uint64_t{i} * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
  // The mask leaves the byte's other samples alone and drops value bits that would spill past this
  // sample.
  const unsigned mask = ((1u << bits) - 1) << shift;
  std::uint8_t& byte = row[bit >> 3];
  byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Blue, green, red through the gamma table from samples `sampleBytes` apart.
template <unsigned kPixelBytes, unsigned kSampleBytes, bool kAlpha>
void DecodeColorRow(const std::uint8_t* src, std::uint32_t pixels, const BufferRowTarget& t,
                    const std::array<std::uint8_t, 256>& gamma) {
  // Buffer columns are three bytes wide, so column c starts at byte 3*c. The alpha plane has one
  // byte per column.
  std::uint8_t* dib = t.dib + std::size_t{3} * t.startColumn;
  std::uint8_t* alpha = kAlpha ? t.alpha + t.startColumn : nullptr;
  const std::size_t dibStep = std::size_t{3} * t.columnStep;
  for (std::uint32_t i = 0; i < pixels; ++i, src += kPixelBytes, dib += dibStep) {
    // PNG order is red, green, blue, while the buffer holds blue, green, red. With two-byte
    // samples these offsets (0, 2, 4, alpha 6) pick each sample's high byte.
    dib[0] = gamma[src[2 * kSampleBytes]];
    dib[1] = gamma[src[kSampleBytes]];
    dib[2] = gamma[src[0]];
    if constexpr (kAlpha) {
      // Alpha is stored without gamma.
      alpha[0] = src[3 * kSampleBytes];
      alpha += t.columnStep;
    }
  }
}

}  // namespace

void DecodeRowToBuffer(std::uint8_t colorType, std::uint8_t bitDepth, const std::uint8_t* src,
                       std::uint32_t pixels, const BufferRowTarget& t,
                       const std::array<std::uint8_t, 256>& gamma) {
  switch (colorType) {
    case 0:
    case 3:
      if (bitDepth == 16) {  // grey only: the high byte indexes the 256-entry ramp
        for (std::uint32_t i = 0; i < pixels; ++i)
          t.dib[t.startColumn + std::size_t{i} * t.columnStep] = src[2 * std::size_t{i}];
      } else if (bitDepth == 2) {
        // Kept as 4-bit indices: 5 x s into the 16-entry grey ramp, s into the palette.
        const unsigned scale = colorType == 0 ? 5 : 1;
        // Worked: 2-bit grey 3 becomes 15, the top of the ramp, while palette index 2 stays 2.
        for (std::uint32_t i = 0; i < pixels; ++i)
          PutPackedSample(t.dib, t.startColumn + i * t.columnStep, 4,
                          scale * PackedSample(src, i, 2));
      } else if (t.columnStep == 1 && t.startColumn == 0) {
        // Only 1, 4 and 8-bit rows reach here, because 2 and 16-bit rows were handled above, so
        // the PNG bytes already equal the buffer bytes.
        std::memcpy(t.dib, src, RowByteCount(colorType, bitDepth, pixels));
      } else if (bitDepth == 8) {
        for (std::uint32_t i = 0; i < pixels; ++i)
          t.dib[t.startColumn + std::size_t{i} * t.columnStep] = src[i];
      } else {
        // 1 and 4-bit samples spread over every columnStep-th buffer column, one at a time.
        for (std::uint32_t i = 0; i < pixels; ++i)
          PutPackedSample(t.dib, t.startColumn + i * t.columnStep, bitDepth,
                          PackedSample(src, i, bitDepth));
      }
      break;
    case 4: {
      // sample is 1 or 2 bytes, and a pixel is grey then alpha, so it spans 2*sample bytes.
      const unsigned sample = bitDepth / 8u;  // high byte first
      for (std::uint32_t i = 0; i < pixels; ++i) {
        const std::size_t x = t.startColumn + std::size_t{i} * t.columnStep;
        t.dib[x] = src[2 * sample * i];
        t.alpha[x] = src[2 * sample * i + sample];
      }
      break;
    }
    case 2:
      if (bitDepth == 8)
        DecodeColorRow<3, 1, false>(src, pixels, t, gamma);
      else
        DecodeColorRow<6, 2, false>(src, pixels, t, gamma);
      break;
    case 6:
      if (bitDepth == 8)
        DecodeColorRow<4, 1, true>(src, pixels, t, gamma);
      else
        DecodeColorRow<8, 2, true>(src, pixels, t, gamma);
      break;
    // Other colour types leave the buffer untouched.
    default:
      break;
  }
}

void EncodeRowFromBuffer(std::uint8_t colorType, std::uint8_t bitDepth, const std::uint8_t* dib,
                         const std::uint8_t* alpha, std::uint32_t startColumn,
                         std::uint32_t columnStep, std::uint32_t pixels, std::uint8_t* dst,
                         const std::array<std::uint8_t, 256>& gamma) {
  switch (colorType) {
    case 0:
    case 3:
      if (bitDepth == 16) {
        for (std::uint32_t i = 0; i < pixels; ++i) {
          // Worked: buffer byte 0xAB writes the 16-bit sample 0xAB00.
          dst[2 * i] = dib[startColumn + std::size_t{i} * columnStep];
          dst[2 * i + 1] = 0;
        }
      } else if (columnStep == 1 && startColumn == 0) {
        std::memcpy(dst, dib, RowByteCount(colorType, bitDepth, pixels));
      } else if (bitDepth == 8) {
        for (std::uint32_t i = 0; i < pixels; ++i)
          dst[i] = dib[startColumn + std::size_t{i} * columnStep];
      } else {
        // PutPackedSample keeps neighbouring bits, so the row starts zeroed. Padding bits after
        // the last pixel stay zero.
        std::memset(dst, 0, RowByteCount(colorType, bitDepth, pixels));
        for (std::uint32_t i = 0; i < pixels; ++i)
          PutPackedSample(dst, i, bitDepth,
                          PackedSample(dib, startColumn + i * columnStep, bitDepth));
      }
      break;
    case 4: {
      const unsigned sample = bitDepth / 8u;
      for (std::uint32_t i = 0; i < pixels; ++i, dst += 2 * sample) {
        const std::size_t x = startColumn + std::size_t{i} * columnStep;
        dst[0] = dib[x];
        dst[sample] = alpha[x];
        // Bytes 1 and 3 are the low bytes of the grey and alpha samples.
        if (sample == 2) dst[1] = dst[3] = 0;
      }
      break;
    }
    case 2:
    case 6: {
      const bool hasAlpha = colorType == 6;
      const unsigned sample = bitDepth / 8u;
      const unsigned pixelBytes = sample * (hasAlpha ? 4 : 3);
      for (std::uint32_t i = 0; i < pixels; ++i, dst += pixelBytes) {
        const std::size_t x = startColumn + std::size_t{i} * columnStep;
        const std::uint8_t* bgr = dib + 3 * x;
        // Buffer blue-green-red goes back to PNG red-green-blue through the encode gamma. Alpha is
        // copied without gamma.
        dst[0] = gamma[bgr[2]];
        dst[sample] = gamma[bgr[1]];
        dst[2 * sample] = gamma[bgr[0]];
        if (hasAlpha) dst[3 * sample] = alpha[x];
        // For two-byte samples, odd offsets 1, 3, 5 (and 7 with alpha) are the low bytes.
        if (sample == 2)
          for (unsigned k = 1; k < pixelBytes; k += 2) dst[k] = 0;
      }
      break;
    }
    default:
      // Other colour types write nothing to dst.
      break;
  }
}

}  // namespace pinchpic
