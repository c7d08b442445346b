// ByteReader: the one bounds-checked way decoders read file data held in memory.
// Every read checks the remaining length; a short read calls the reader's
// truncation handler (which must throw) or raises EReadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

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
  std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
  std::int16_t i16be() { return static_cast<std::int16_t>(u16be()); }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
  std::int32_t i32be() { return static_cast<std::int32_t>(u32be()); }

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
  // A reader over the next n bytes (same truncation handler); advances past them.
  ByteReader sub(std::size_t n) { return ByteReader(bytes(n), m_onTruncated); }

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
};

}  // namespace pinchpic
