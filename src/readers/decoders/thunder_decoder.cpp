#include "readers/decoders/thunder_decoder.h"

#include <algorithm>

namespace pinchpic {

namespace {

constexpr int kDelta2[4] = {0, 1, 0, -1};                // code 2 means "no pixel"
constexpr int kDelta3[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // code 4 means "no pixel"

// One row being decoded: the byte in progress and the clipped writes.
class ThunderRow {
 public:
  ThunderRow(std::uint8_t* row, std::size_t bytes) : m_row(row), m_bytes(bytes) {}

  std::uint64_t Pixels() const { return m_pixels; }

  // Sets the next pixel; the last pixel keeps its low four bits.
  void SetPixel(int value) {
    m_last = static_cast<std::uint8_t>(value & 15);
    if (m_pixels & 1) {
      Put(m_current | m_last);
      ++m_at;
    } else {
      m_current = static_cast<std::uint8_t>(m_last << 4);
      Put(m_current);  // the low nibble starts cleared
    }
    ++m_pixels;
  }

  // A run of n copies of the last pixel.
  void Run(int n) {
    const std::uint8_t pair = static_cast<std::uint8_t>(m_last * 0x11);
    if (m_pixels & 1) {  // first complete the half-written byte
      Put(pair);
      ++m_at;
      ++m_pixels;
      --n;
    }
    m_pixels += static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
    for (; n > 0; n -= 2, ++m_at) Put(pair);
    if (n == -1) {
      // An odd count leaves only the high nibble of the last byte written,
      // which becomes the byte in progress again.
      --m_at;
      m_current = static_cast<std::uint8_t>(pair & 0xF0);
      Put(m_current);
    }
  }

  int Last() const { return m_last; }

 private:
  void Put(std::uint8_t v) {
    if (m_at < m_bytes) m_row[m_at] = v;
  }

  std::uint8_t* m_row;
  std::size_t m_bytes;
  std::size_t m_at = 0;
  std::uint64_t m_pixels = 0;
  std::uint8_t m_last = 0;
  std::uint8_t m_current = 0;
};

}  // namespace

TThunderDecoder::TThunderDecoder(std::uint32_t width) : m_width(width) {}

void TThunderDecoder::Unpack(std::span<const std::uint8_t>& source,
                             std::span<std::uint8_t>& target) {
  const std::size_t rowBytes = (std::size_t{m_width} + 1) / 2;
  if (rowBytes == 0) return;
  std::size_t in = 0, finished = 0;  // finished: the bytes of the rows completed
  for (std::size_t start = 0; start < target.size() && in < source.size(); start += rowBytes) {
    ThunderRow row(target.data() + start, std::min(rowBytes, target.size() - start));
    while (in < source.size() && row.Pixels() < m_width) {
      const std::uint8_t b = source[in++];
      switch (b >> 6) {
        case 0:
          row.Run(b & 63);
          break;
        case 1:
          for (int shift : {4, 2, 0})
            if (const int d = (b >> shift) & 3; d != 2) row.SetPixel(row.Last() + kDelta2[d]);
          break;
        case 2:
          for (int shift : {3, 0})
            if (const int d = (b >> shift) & 7; d != 4) row.SetPixel(row.Last() + kDelta3[d]);
          break;
        default:
          row.SetPixel(b & 15);
          break;
      }
    }
    if (row.Pixels() >= m_width) finished = start + rowBytes;
  }
  DropUnpacked(source, in, target, finished);
}

}  // namespace pinchpic
