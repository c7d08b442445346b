/*
 * Run-length decoders for several image formats unpack one packed span into one target span, each
 * with its own packet layout. ClippedOutput caps every write at the target's end, and PackedInput
 * caps every read at the source's end, so bad counts in the data cannot overrun either buffer.
 * Each loop stops when the target is full or the data runs out. Only the Targa and CUT decoders
 * advance the caller's source span, so that a later call resumes after the consumed bytes.
 */
#include "readers/rle_decoders.h"

#include <algorithm>
#include <cstring>

namespace pinchpic {

namespace {

// The target of a run-length decoder: every write is cut at its end.
class ClippedOutput {
 public:
  explicit ClippedOutput(std::span<std::uint8_t> target) : m_target(target) {}
  bool Full() const { return m_at >= m_target.size(); }
  std::size_t Room() const { return m_target.size() - m_at; }
  // The count is cut to the room left, so m_at never passes the target's size.
  void Fill(std::uint8_t value, std::size_t n) {
    n = std::min(n, Room());
    if (n) std::memset(m_target.data() + m_at, value, n);
    m_at += n;
  }
  void Copy(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), Room());
    if (n) std::memcpy(m_target.data() + m_at, bytes.data(), n);
    m_at += n;
  }
  // Writes a unit of bytes n times.
  void Repeat(std::span<const std::uint8_t> unit, std::size_t n) {
    // A one-byte unit becomes a single memset. Wider units are copied one at a time, and the last
    // copy may be cut short at the end of the target.
    if (unit.size() == 1) return Fill(unit[0], n);
    for (std::size_t i = 0; i < n && !Full(); ++i) Copy(unit);
  }

 private:
  std::span<std::uint8_t> m_target;
  std::size_t m_at = 0;
};

// The packed data: reads never go past its end.
class PackedInput {
 public:
  explicit PackedInput(std::span<const std::uint8_t> source) : m_source(source) {}
  bool AtEnd() const { return m_at >= m_source.size(); }
  std::size_t Remaining() const { return m_source.size() - m_at; }
  std::size_t Position() const { return m_at; }
  // No bounds check here, so every call site tests AtEnd or Remaining first.
  std::uint8_t Byte() { return m_source[m_at++]; }  // caller checks AtEnd first
  // Up to n bytes (fewer at the end of the data).
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, Remaining());
    auto out = m_source.subspan(m_at, n);
    m_at += n;
    return out;
  }
  // Clipped like Take, so m_at never passes the source's size.
  void Skip(std::size_t n) { m_at += std::min(n, Remaining()); }

 private:
  std::span<const std::uint8_t> m_source;
  std::size_t m_at = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

TTargaRLEDecoder::TTargaRLEDecoder(unsigned pixelBits)
    : m_pixelBytes(pixelBits <= 8    ? 1
                   : pixelBits <= 16 ? 2
                   : pixelBits <= 24 ? 3
                                     : 4) {}

void TTargaRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                              std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  // Counted in whole pixels and kept signed, so a run longer than the room left drives it below
  // zero and ends the loop. Trailing bytes that do not make up a whole pixel add nothing to the
  // count.
  std::int64_t pixelsLeft = static_cast<std::int64_t>(target.size() / m_pixelBytes);
  while (pixelsLeft > 0 && !in.AtEnd()) {
    const std::uint8_t k = in.Byte();
    // The low seven bits plus one give the count. For example, 0x85 repeats the next pixel 6
    // times, and 0x05 copies 6 literal pixels.
    const std::size_t n = (k & 127u) + 1;
    if (k & 128) {
      const auto pixel = in.Take(m_pixelBytes);
      if (pixel.size() < m_pixelBytes) break;  // the data ends inside the pixel value
      out.Repeat(pixel, n);
    } else {
      out.Copy(in.Take(n * m_pixelBytes));
    }
    pixelsLeft -= static_cast<std::int64_t>(n);
  }
  // The source is left starting at the first byte not consumed.
  source = source.subspan(in.Position());
}

void TPackbitsRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                                 std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const int k = static_cast<std::int8_t>(in.Byte());
    // -128 is a no-op packet in PackBits, so nothing is read after it.
    if (k == -128) continue;
    if (k < 0) {
      if (in.AtEnd()) break;
      // A negative k repeats the next byte 1 - k times. For example, k = -3 gives 4 copies.
      out.Fill(in.Byte(), static_cast<std::size_t>(1 - k));
    } else {
      // The k + 1 literal bytes are cut to the room left, so bytes past a full target stay unread.
      out.Copy(in.Take(std::min<std::size_t>(static_cast<std::size_t>(k) + 1, out.Room())));
    }
  }
}

void TPCXRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!out.Full() && !in.AtEnd()) {
    const std::uint8_t b = in.Byte();
    // A byte with both top bits set is a count in its low six bits, followed by a value. For
    // example, 0xC5 means 5 copies of the next byte. Any other byte is one literal value.
    if ((b & 0xC0) == 0xC0) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), b & 63u);  // a count of 0 still consumes the value byte
    } else {
      out.Fill(b, 1);
    }
  }
}

// Samples wider than 8 bits are stored in two bytes, and so are their counts.
TSGIRLEDecoder::TSGIRLEDecoder(unsigned sampleBits) : m_sampleBytes(sampleBits > 8 ? 2 : 1) {}

void TSGIRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!out.Full() && in.Remaining() >= m_sampleBytes) {
    const auto unit = in.Take(m_sampleBytes);
    // In two-byte mode the count is read big-endian.
    const std::size_t k = m_sampleBytes == 1 ? unit[0] : (std::size_t{unit[0]} << 8 | unit[1]);
    const std::size_t n = k & 127;
    if (n == 0) break;  // end of the row
    // With the high bit set, the packet holds n literal samples. With it clear, the next sample is
    // repeated n times.
    if (k & 128) {
      out.Copy(in.Take(n * m_sampleBytes));
    } else {
      const auto value = in.Take(m_sampleBytes);
      if (value.size() < m_sampleBytes) break;
      out.Repeat(value, n);
    }
  }
}

void TCUTRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  in.Skip(2);  // the row's byte count
  // Packets are read to the row's terminating zero even when the target is
  // full, so the next call starts at the next row.
  while (!in.AtEnd()) {
    const std::uint8_t k = in.Byte();
    if (k == 0) break;
    // For example, 0x83 repeats the next byte 3 times, and 0x03 copies 3 literal bytes.
    const std::size_t n = k & 127u;
    if (k & 128) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), n);
    } else {
      out.Copy(in.Take(n));
    }
  }
  source = source.subspan(in.Position());
}

void TPSPRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const std::uint8_t k = in.Byte();
    // Below 128, k is a literal count. From 128 on, k - 128 copies of the next byte follow, so 128
    // itself consumes its value byte and writes nothing.
    if (k < 128) {
      out.Copy(in.Take(k));
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), k - 128u);
    }
  }
}

void TRLADecoder::Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const int k = static_cast<std::int8_t>(in.Byte());
    // A negative k copies -k literal bytes. For example, 0xFD copies 3 bytes. A non-negative k
    // repeats the next byte k + 1 times.
    if (k < 0) {
      out.Copy(in.Take(static_cast<std::size_t>(-k)));
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), static_cast<std::size_t>(k) + 1);
    }
  }
}

}  // namespace pinchpic
