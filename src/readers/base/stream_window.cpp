/*
 * Reads a bounded stretch of a stream through a buffer no larger than that stretch. Decoders
 * either work on Data with Consume and Refill, or call Read. ReturnUnconsumed gives back the
 * buffered rest, so the stream then stands on the first byte not used.
 */
#include "readers/base/stream_window.h"

#include <algorithm>
#include <cstring>

namespace pinchpic {

StreamWindow::StreamWindow(TStream& stream, std::uint64_t limit, std::size_t capacity)
    : m_stream(stream) {
  const std::int64_t remaining = std::max<std::int64_t>(0, stream.Remaining());
  // For example, a limit of 100 with 5000 bytes left covers 100 bytes, and the buffer is then 100
  // bytes rather than the 256 KiB default.
  m_unread = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(remaining));
  m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_unread)));
}

bool StreamWindow::Refill() {
  // Compacting first gives the read all the room after the kept bytes.
  if (m_start > 0) {
    const std::size_t kept = m_end - m_start;
    if (kept) std::memmove(m_buffer.data(), m_buffer.data() + m_start, kept);
    m_start = 0;
    m_end = kept;
  }
  const std::size_t room = m_buffer.size() - m_end;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, m_unread));
  if (wanted == 0) return false;
  const std::int64_t got =
      m_stream.Read(m_buffer.data() + m_end, static_cast<std::int64_t>(wanted));
  if (got <= 0) {
    m_unread = 0;  // the stream ended before its size said it would
    return false;
  }
  m_end += static_cast<std::size_t>(got);
  m_unread -= static_cast<std::uint64_t>(got);
  return true;
}

std::size_t StreamWindow::Read(std::span<std::uint8_t> target) {
  const std::size_t buffered = std::min(target.size(), m_end - m_start);
  if (buffered) std::memcpy(target.data(), m_buffer.data() + m_start, buffered);
  m_start += buffered;
  std::size_t copied = buffered;
  // Small reads go through the buffer; large ones straight from the stream
  // into the target, without a second copy.
  while (copied < target.size() && target.size() - copied < m_buffer.size() && Refill()) {
    const std::size_t n = std::min(target.size() - copied, m_end - m_start);
    std::memcpy(target.data() + copied, m_buffer.data() + m_start, n);
    m_start += n;
    copied += n;
  }
  const std::size_t direct =
      static_cast<std::size_t>(std::min<std::uint64_t>(target.size() - copied, m_unread));
  if (direct) {
    const std::int64_t got =
        m_stream.Read(target.data() + copied, static_cast<std::int64_t>(direct));
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    copied += n;
    // A short direct read means the stream ended, so nothing further is covered.
    m_unread = n < direct ? 0 : m_unread - n;
  }
  return copied;
}

void StreamWindow::ReturnUnconsumed() {
  const std::size_t unconsumed = m_end - m_start;
  // The buffered bytes were already read from the stream, so stepping back by their count puts the
  // stream on the first byte not consumed. Those bytes count as unread again.
  if (unconsumed) m_stream.Seek(-static_cast<std::int64_t>(unconsumed), TSeekOrigin::soCurrent);
  m_unread += unconsumed;
  m_start = m_end = 0;
}

}  // namespace pinchpic
