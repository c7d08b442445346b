#include "readers/decoders/rle_decoders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pinchpic {

namespace {

// The target of a run-length decoder: every write is cut at its end.
class ClippedOutput {
 public:
  explicit ClippedOutput(std::span<std::uint8_t> target) : m_target(target) {}
  bool Full() const { return m_at >= m_target.size(); }
  std::size_t Room() const { return m_target.size() - m_at; }
  std::size_t Produced() const { return m_at; }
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
  std::uint8_t Byte() { return m_source[m_at++]; }  // caller checks AtEnd first
  // Up to n bytes (fewer at the end of the data).
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, Remaining());
    auto out = m_source.subspan(m_at, n);
    m_at += n;
    return out;
  }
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

void TTargaRLEDecoder::StartUnpacking() {
  m_pendingRepeat = m_pendingCopy = 0;
}

namespace {

// Writes count copies of a pixel of `bytes` bytes (1 to 4) from `out` on. The
// fixed-size copies let the compiler turn each case into plain stores.
void FillPixels(std::uint8_t* out, const std::uint8_t* value, std::size_t bytes,
                std::size_t count) {
  switch (bytes) {
    case 1:
      if (count) std::memset(out, value[0], count);
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, value, 2);
      break;
    case 3:
      for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, value, 3);
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 4 * i, value, 4);
      break;
  }
}

}  // namespace

void TTargaRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                              std::span<std::uint8_t>& target) {
  const std::size_t p = m_pixelBytes;
  const std::uint8_t* in = source.data();
  const std::size_t available = source.size();
  std::uint8_t* out = target.data();
  const std::size_t room = target.size() / p;  // in pixels
  std::size_t consumed = 0;                    // bytes
  std::size_t produced = 0;                    // pixels

  auto repeat = [&](std::size_t n) {
    FillPixels(out + produced * p, m_repeatValue, p, n);
    produced += n;
  };
  // Copies up to n whole pixels that are in the source; answers how many.
  auto copy = [&](std::size_t n) {
    n = std::min({n, room - produced, (available - consumed) / p});
    if (n) std::memcpy(out + produced * p, in + consumed, n * p);
    consumed += n * p;
    produced += n;
    return n;
  };

  // First the rest of the packet the previous call could not finish.
  if (m_pendingRepeat) {
    const std::size_t n = std::min(m_pendingRepeat, room);
    repeat(n);
    m_pendingRepeat -= n;
  }
  if (m_pendingCopy) m_pendingCopy -= copy(m_pendingCopy);

  while (!m_pendingRepeat && !m_pendingCopy && produced < room && consumed < available) {
    const std::uint8_t k = in[consumed];
    const std::size_t n = (k & 127u) + 1;
    if (k & 128) {
      if (available - consumed < 1 + p) break;  // the value is not in this piece of the source
      std::memcpy(m_repeatValue, in + consumed + 1, p);
      consumed += 1 + p;
      const std::size_t m = std::min(n, room - produced);
      repeat(m);
      m_pendingRepeat = n - m;
    } else {
      consumed += 1;
      m_pendingCopy = n - copy(n);
    }
  }
  DropUnpacked(source, consumed, target, produced * p);
}

void TPackbitsRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                                 std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const int k = static_cast<std::int8_t>(in.Byte());
    if (k == -128) continue;
    if (k < 0) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), static_cast<std::size_t>(1 - k));
    } else {
      out.Copy(in.Take(std::min<std::size_t>(static_cast<std::size_t>(k) + 1, out.Room())));
    }
  }
  DropUnpacked(source, in.Position(), target, out.Produced());
}

namespace {

// Bit i set for each byte i of the word whose top bit is set.
inline unsigned ByteMask(std::uint64_t word) {
  return static_cast<unsigned>(((word >> 7) & 0x0101010101010101u) * 0x0102040810204080u >> 56);
}
// The top bit of each byte of the word that equals value.
inline std::uint64_t EqualBytes(std::uint64_t word, std::uint8_t value) {
  const std::uint64_t t = word ^ (0x0101010101010101u * value);
  const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((t & low7) + low7) | t | low7);
}

// For a mask of the bytes with both top bits set among eight, the ones that
// are counts: the first of each stretch of such bytes, and every second one
// after it (the others are the values of the counts before them).
constexpr std::array<std::uint8_t, 256> PcxCountBytes() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned counts = 0;
    for (unsigned i = 0; i < 8; ++i)
      if ((mask >> i & 1) && !(i > 0 && (counts >> (i - 1) & 1))) counts |= 1u << i;
    table[mask] = static_cast<std::uint8_t>(counts);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kPcxCountBytes = PcxCountBytes();

}  // namespace

void TPCXRLEDecoder::StartUnpacking() {
  m_pendingRun = 0;
}

void TPCXRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  const std::uint8_t* in = source.data();
  const std::size_t available = source.size();
  std::uint8_t* out = target.data();
  const std::size_t room = target.size();
  std::size_t at = 0, made = 0;

  if (m_pendingRun) {
    const std::size_t n = std::min(m_pendingRun, room);
    std::memset(out, m_runValue, n);
    made = n;
    m_pendingRun -= n;
  }
  while (made < room && at < available) {
    // Photographs are mostly bytes that stand for themselves and short runs
    // (C1 xx is how a byte with both top bits set is stored). Eight bytes at
    // a time, a table tells which of them are counts; each byte is then
    // written as eight copies of which the next overwrites all but the
    // first n (0 for a count, the count for its value, 1 for the others),
    // so nothing branches on the data. Runs longer than 8 are taken below.
    while (room - made >= 72 && available - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in + at, 8);
      const unsigned counts = kPcxCountBytes[ByteMask(word & (word << 1))];
      // Bytes whose low six bits are 9 or more.
      const unsigned nine = ByteMask(((word & 0x3F3F3F3F3F3F3F3Fu) + 0x3737373737373737u) << 1);
      if (counts & nine) break;
      const unsigned values = counts << 1;
      std::uint8_t* o = out + made;
      std::size_t k = 0;
      std::size_t previous = 0;  // the low six bits of the byte before
      for (unsigned i = 0; i < 8; ++i) {
        const auto b = static_cast<std::uint8_t>(word >> (8 * i));
        const std::uint64_t eight = b * 0x0101010101010101u;
        std::memcpy(o + k, &eight, 8);
        k += (counts >> i & 1) ? 0 : (values >> i & 1) ? previous : 1;
        previous = b & 63u;
      }
      made += k;
      // A count in the last byte has its value in the next eight: it waits.
      at += counts & 0x80 ? 7 : 8;
    }
    if (made == room || at == available) break;
    const std::uint8_t b = in[at];
    if ((b & 0xC0) == 0xC0) {
      if (available - at < 2) break;  // the value is not in this piece of the source
      const std::size_t n = b & 63u;  // a count of 0 still consumes the value byte
      const std::uint8_t value = in[at + 1];
      at += 2;
      const std::size_t m = std::min(n, room - made);
      if (m) std::memset(out + made, value, m);
      made += m;
      if (m < n) m_pendingRun = n - m, m_runValue = value;
    } else {
      out[made++] = b;
      ++at;
    }
  }
  DropUnpacked(source, at, target, made);
}

TSGIRLEDecoder::TSGIRLEDecoder(unsigned sampleBits) : m_sampleBytes(sampleBits > 8 ? 2 : 1) {}

void TSGIRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!out.Full() && in.Remaining() >= m_sampleBytes) {
    const auto unit = in.Take(m_sampleBytes);
    const std::size_t k = m_sampleBytes == 1 ? unit[0] : (std::size_t{unit[0]} << 8 | unit[1]);
    const std::size_t n = k & 127;
    if (n == 0) break;  // end of the row
    if (k & 128) {
      out.Copy(in.Take(n * m_sampleBytes));
    } else {
      const auto value = in.Take(m_sampleBytes);
      if (value.size() < m_sampleBytes) break;
      out.Repeat(value, n);
    }
  }
  DropUnpacked(source, in.Position(), target, out.Produced());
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
    const std::size_t n = k & 127u;
    if (k & 128) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), n);
    } else {
      out.Copy(in.Take(n));
    }
  }
  DropUnpacked(source, in.Position(), target, out.Produced());
}

void TPSPRLEDecoder::Unpack(std::span<const std::uint8_t>& source,
                            std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const std::uint8_t k = in.Byte();
    if (k < 128) {
      out.Copy(in.Take(k));
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), k - 128u);
    }
  }
  DropUnpacked(source, in.Position(), target, out.Produced());
}

void TRLADecoder::Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) {
  PackedInput in(source);
  ClippedOutput out(target);
  while (!in.AtEnd() && !out.Full()) {
    const int k = static_cast<std::int8_t>(in.Byte());
    if (k < 0) {
      out.Copy(in.Take(static_cast<std::size_t>(-k)));
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), static_cast<std::size_t>(k) + 1);
    }
  }
  DropUnpacked(source, in.Position(), target, out.Produced());
}

}  // namespace pinchpic
