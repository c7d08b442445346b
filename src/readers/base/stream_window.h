// StreamWindow: a reader's packed data taken from the stream through a buffer
// of bounded size, so that a decoder can walk through data of any length
// without holding all of it, and no buffer is ever larger than the data that
// can fill it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/streams.h"

namespace pinchpic {

class StreamWindow {
 public:
  static constexpr std::size_t kDefaultCapacity = 256 * 1024;

  // Covers at most `limit` bytes from the stream's position on (fewer when
  // the stream ends first). The buffer holds at most `capacity` bytes and is
  // never larger than the bytes it covers. Nothing is read yet.
  StreamWindow(TStream& stream, std::uint64_t limit, std::size_t capacity = kDefaultCapacity);

  // The bytes in the buffer that have not been consumed.
  std::span<const std::uint8_t> Data() const {
    return {m_buffer.data() + m_start, m_end - m_start};
  }
  // Marks the first n bytes of Data() as used (n at most Data().size()).
  void Consume(std::size_t n) { m_start += n; }
  // Moves the unconsumed bytes to the front of the buffer and reads more.
  // False when no byte could be added: the covered bytes are all read, or
  // the buffer is full of unconsumed bytes.
  bool Refill();
  // Bytes not consumed yet: those in the buffer and those still in the stream.
  std::uint64_t Left() const { return (m_end - m_start) + m_unread; }

  // Copies the next bytes into target, from the buffer first and then
  // straight from the stream; answers how many were copied (fewer than
  // target.size() only at the end of the covered bytes).
  std::size_t Read(std::span<std::uint8_t> target);

  // Puts the stream back on the first byte not consumed.
  void ReturnUnconsumed();

 private:
  TStream& m_stream;  // not owned
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_start = 0, m_end = 0;  // unconsumed bytes are m_buffer[m_start, m_end)
  std::uint64_t m_unread;              // covered bytes still in the stream
};

}  // namespace pinchpic
