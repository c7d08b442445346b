// ByteReader: the one bounds-checked way decoders read file data held in memory.
// Every read checks the remaining length; a short read calls the reader's
// truncation handler (which must throw) or raises EReadError.
//
// Headers and records are read the same way everywhere: ReadRecord takes the
// record's bytes from the stream whole (after checking that the stream holds
// them), and the fields are then read from the record with a ByteReader:
//
//   ByteRecord header = ReadRecord(stream, 18, [] { ReadError(kFormat); });
//   const std::uint16_t width = header.u16le();
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "platform/exceptions.h"

namespace pinchpic {

class ByteReader {
 public:
  using TruncationHandler = std::function<void()>;

  explicit ByteReader(std::span<const std::uint8_t> data, TruncationHandler onTruncated = {})
      : m_data(data), m_onTruncated(std::move(onTruncated)) {}

  std::size_t size() const { return m_data.size(); }
  std::size_t position() const { return m_pos; }
  std::size_t remaining() const { return m_data.size() - m_pos; }
  bool atEnd() const { return m_pos >= m_data.size(); }
  std::span<const std::uint8_t> data() const { return m_data; }
  std::span<const std::uint8_t> rest() const { return m_data.subspan(m_pos); }

  void seek(std::size_t pos) {
    if (pos > m_data.size()) truncated();
    m_pos = pos;
  }
  void skip(std::size_t n) { need(n), m_pos += n; }

  std::uint8_t u8() {
    need(1);
    return m_data[m_pos++];
  }
  std::uint8_t peek() const {
    if (m_pos >= m_data.size()) const_cast<ByteReader*>(this)->truncated();
    return m_data[m_pos];
  }
  std::uint16_t u16le() {
    need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(m_data[m_pos] | m_data[m_pos + 1] << 8);
    m_pos += 2;
    return v;
  }
  std::uint16_t u16be() {
    need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(m_data[m_pos] << 8 | m_data[m_pos + 1]);
    m_pos += 2;
    return v;
  }
  std::uint32_t u32le() {
    need(4);
    const std::uint32_t v = std::uint32_t{m_data[m_pos]} | std::uint32_t{m_data[m_pos + 1]} << 8 |
                            std::uint32_t{m_data[m_pos + 2]} << 16 |
                            std::uint32_t{m_data[m_pos + 3]} << 24;
    m_pos += 4;
    return v;
  }
  std::uint32_t u32be() {
    need(4);
    const std::uint32_t v =
        std::uint32_t{m_data[m_pos]} << 24 | std::uint32_t{m_data[m_pos + 1]} << 16 |
        std::uint32_t{m_data[m_pos + 2]} << 8 | std::uint32_t{m_data[m_pos + 3]};
    m_pos += 4;
    return v;
  }
  std::uint32_t u24le() {
    need(3);
    const std::uint32_t v = std::uint32_t{m_data[m_pos]} | std::uint32_t{m_data[m_pos + 1]} << 8 |
                            std::uint32_t{m_data[m_pos + 2]} << 16;
    m_pos += 3;
    return v;
  }
  std::uint64_t u64le() {
    const std::uint64_t low = u32le();
    return low | std::uint64_t{u32le()} << 32;
  }
  std::uint64_t u64be() {
    const std::uint64_t high = u32be();
    return high << 32 | u32be();
  }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
  std::int16_t i16be() { return static_cast<std::int16_t>(u16be()); }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
  std::int32_t i32be() { return static_cast<std::int32_t>(u32be()); }
  // IEEE single and double precision numbers.
  float f32le() { return std::bit_cast<float>(u32le()); }
  float f32be() { return std::bit_cast<float>(u32be()); }
  double f64le() { return std::bit_cast<double>(u64le()); }
  double f64be() { return std::bit_cast<double>(u64be()); }

  // Reads in the byte order chosen with SetBigEndian (little-endian first), for
  // formats whose header says which order the file uses (TIFF).
  void SetBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
  bool BigEndian() const { return m_bigEndian; }
  std::uint16_t u16() { return m_bigEndian ? u16be() : u16le(); }
  std::uint32_t u32() { return m_bigEndian ? u32be() : u32le(); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return m_bigEndian ? f64be() : f64le(); }

  // The next n bytes as a view into the data; exact.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    need(n);
    auto out = m_data.subspan(m_pos, n);
    m_pos += n;
    return out;
  }
  void read(void* dst, std::size_t n) {
    need(n);
    if (n) std::memcpy(dst, m_data.data() + m_pos, n);
    m_pos += n;
  }
  // A reader over the next n bytes (same truncation handler and byte order);
  // advances past them.
  ByteReader sub(std::size_t n) {
    ByteReader r(bytes(n), m_onTruncated);
    r.m_bigEndian = m_bigEndian;
    return r;
  }
  // A reader over the whole data from offset `at` on, for formats that point
  // at their records by offset; the position of this reader is unchanged.
  ByteReader at(std::size_t offset) const {
    ByteReader r(m_data, m_onTruncated);
    r.m_bigEndian = m_bigEndian;
    r.seek(offset);
    return r;
  }

 private:
  void need(std::size_t n) {
    if (n > m_data.size() - m_pos) truncated();
  }
  [[noreturn]] void truncated() {
    if (m_onTruncated) m_onTruncated();
    throw EReadError();
  }

  std::span<const std::uint8_t> m_data;
  std::size_t m_pos = 0;
  TruncationHandler m_onTruncated;
  bool m_bigEndian = false;
};

// A record read whole from a stream, with a ByteReader over its own bytes.
// Neither copied nor moved (the reader points into the bytes); ReadRecord
// returns it by guaranteed copy elision.
class ByteRecord : private std::vector<std::uint8_t>, public ByteReader {
 public:
  ByteRecord(std::vector<std::uint8_t> bytes, TruncationHandler onTruncated)
      : std::vector<std::uint8_t>(std::move(bytes)),
        ByteReader(
            std::span<const std::uint8_t>(static_cast<const std::vector<std::uint8_t>&>(*this)),
            std::move(onTruncated)) {}
  ByteRecord(const ByteRecord&) = delete;
  ByteRecord& operator=(const ByteRecord&) = delete;

  using ByteReader::data;
  using ByteReader::size;
};

class TStream;

// Reads the next n bytes of the stream as one record. When the stream holds
// fewer, nothing is allocated or read: onTruncated is called (it should raise
// the format's own read error), else EReadError is raised. Reads of fields
// beyond the record call onTruncated the same way.
ByteRecord ReadRecord(TStream& stream, std::size_t n,
                      ByteReader::TruncationHandler onTruncated = {});

}  // namespace pinchpic
