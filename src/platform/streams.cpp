/*
 * Implements the byte streams. TStream's shared operations are built on the virtual Read, Write
 * and Seek. The file stream reads at a logical position through a 64 KiB window, using pread and
 * pwrite. The two memory streams share ReadFromBytes and SeekWithin. ReadBuffer and WriteBuffer
 * loop because a single Read or Write may move fewer bytes than asked, and they turn a stall into
 * EReadError or EWriteError. ReadRecord checks the remaining length before it allocates.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"

namespace pinchpic {

// Saves and restores the position. A derived stream that keeps this version must resolve soEnd in
// Seek without calling Size, or the two calls recurse.
std::int64_t TStream::Size() {
  const std::int64_t here = Position();
  const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(std::int64_t) {
  throw EWriteError();
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A count of 0 reads nothing. A Read that returns 0 before the count is met means the data ended
  // early.
  if (count < 0) throw EReadError();
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t got = Read(out, count);
    if (got <= 0) throw EReadError();
    out += got;
    count -= got;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0) throw EWriteError();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t put = Write(in, count);
    if (put <= 0) throw EWriteError();
    in += put;
    count -= put;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 rewinds the source and copies its whole size from the start, not just what
  // follows the current position. Bytes pass through a buffer of at most 64 KiB, and a shortfall
  // on either side raises an error.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<std::uint8_t> chunk(static_cast<size_t>(std::min<std::int64_t>(count, 1 << 16)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

std::vector<std::uint8_t> TStream::ReadRemaining(std::uint64_t maxBytes) {
  const std::int64_t left = Remaining();
  if (left <= 0) return {};
  // The limit is tested before the vector is made, so a huge reported size raises EOutOfMemory
  // instead of attempting the allocation. The default limit is 4 GiB.
  if (static_cast<std::uint64_t>(left) > maxBytes) throw EOutOfMemory();
  std::vector<std::uint8_t> bytes(static_cast<size_t>(left));
  ReadBuffer(bytes.data(), left);
  return bytes;
}

// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kReadBufferSize = 1 << 16;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : m_fileName(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmOpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TFileMode::fmCreateExclusive:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  // Opening a FIFO for reading waits for a writer, and opening a device can
  // block too: open without waiting, look at what was opened, and only then
  // switch to ordinary blocking reads.
  if (mode == TFileMode::fmOpenRead) flags |= O_NONBLOCK;
  do m_fd = ::open(fileName.c_str(), flags, 0666);
  while (m_fd < 0 && errno == EINTR);
  if (m_fd < 0) {
    const char* reason = std::strerror(errno);
    if (mode == TFileMode::fmOpenRead)
      throw EFOpenError(Fmt(msg::kFOpenError, fileName.c_str(), reason));
    throw EFCreateError(Fmt(msg::kFCreateError, fileName.c_str(), reason));
  }
  if (mode == TFileMode::fmOpenRead) {
    // Reading a folder, FIFO, socket or device as an image makes no sense; refuse it up front.
    struct stat st {};
    // If fstat fails, st stays zeroed and the file is refused as not regular. The size recorded
    // here is what Size returns for the rest of the stream's life.
    const bool regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    m_readOnlySize = st.st_size;
    // For a regular file, clearing O_NONBLOCK restores blocking reads. If fcntl fails, errno
    // supplies the reason.
    if (!regular || ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      const char* reason = regular ? std::strerror(errno) : msg::kNotRegularFile;
      ::close(m_fd);
      m_fd = -1;
      throw EFOpenError(Fmt(msg::kFOpenError, fileName.c_str(), reason));
    }
  }
}

TFileStream::~TFileStream() {
  if (m_fd >= 0) ::close(m_fd);
}

void TFileStream::DropReadBuffer() {
  m_bufferLength = 0;
  m_bufferStart = 0;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // Serve from the buffer when the position lies inside it.
    if (m_bufferLength > 0 && m_pos >= m_bufferStart &&
        m_pos < m_bufferStart + static_cast<std::int64_t>(m_bufferLength)) {
      const std::size_t offset = static_cast<std::size_t>(m_pos - m_bufferStart);
      const std::size_t n =
          std::min<std::size_t>(m_bufferLength - offset, static_cast<std::size_t>(count - done));
      std::memcpy(out + done, m_buffer.data() + offset, n);
      done += static_cast<std::int64_t>(n);
      m_pos += static_cast<std::int64_t>(n);
      continue;
    }
    // Outside the buffer, a request of 64 KiB or more skips the buffer. A smaller request refills
    // the buffer from the current position, and the next pass serves it: reading 10 bytes at
    // offset 100 loads up to 65,536 bytes starting at 100, then copies 10 of them.
    const std::int64_t want = count - done;
    if (want >= static_cast<std::int64_t>(kReadBufferSize)) {
      // Large reads go straight to the caller's memory.
      const ssize_t got = ::pread(m_fd, out + done, static_cast<size_t>(want), m_pos);
      // An interrupted call is retried. End of file or an error stops the loop and returns the
      // short count, which ReadBuffer then raises as an error.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
      m_pos += got;
      continue;
    }
    if (m_buffer.size() != kReadBufferSize) m_buffer.resize(kReadBufferSize);
    const ssize_t got = ::pread(m_fd, m_buffer.data(), kReadBufferSize, m_pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      DropReadBuffer();
      break;
    }
    m_bufferStart = m_pos;
    m_bufferLength = static_cast<std::size_t>(got);
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // A write can change bytes the read buffer holds, so the buffer is discarded first.
  DropReadBuffer();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(m_fd, in + done, static_cast<size_t>(count - done), m_pos);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
    m_pos += put;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = m_pos;
      break;
    case TSeekOrigin::soEnd:
      base = Size();
      break;
  }
  const std::int64_t target = base + offset;
  // Seeking past the end is allowed, and a later Read there returns 0. For soEnd, a file opened
  // for reading uses the size recorded when it was opened.
  if (target < 0) throw EReadError();
  m_pos = target;
  return m_pos;
}

std::int64_t TFileStream::Size() {
  // A file opened for reading is taken at the size it had when opened: readers
  // ask before every record, and a system call each time adds up.
  if (m_readOnlySize >= 0) return m_readOnlySize;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) throw EReadError();
  return st.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
  // Truncation can cut off bytes that the read buffer holds. A position past the new end is pulled
  // back to it.
  DropReadBuffer();
  if (size < 0 || ::ftruncate(m_fd, size) != 0) throw EWriteError();
  if (m_pos > size) m_pos = size;
}

// ---------------------------------------------------------------------------
// The two streams over bytes in memory share their reading and seeking.

namespace {

// Copies what lies between pos and the end. A position at or past the end yields 0, which
// ReadBuffer treats as a shortfall.
std::int64_t ReadFromBytes(std::span<const std::uint8_t> bytes, std::int64_t& pos, void* buffer,
                           std::int64_t count) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (count <= 0 || pos >= size) return 0;
  const std::int64_t n = std::min(count, size - pos);
  std::memcpy(buffer, bytes.data() + pos, static_cast<size_t>(n));
  pos += n;
  return n;
}

std::int64_t SeekWithin(std::int64_t size, std::int64_t& pos, std::int64_t offset,
                        TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? pos
                                                               : size;
  if (base + offset < 0) throw EReadError();
  pos = base + offset;
  return pos;
}

}  // namespace

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  return ReadFromBytes(m_data, m_pos, buffer, count);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector to the new end, and resize zero-fills any gap: writing 2
  // bytes at position 10 of a 4-byte stream gives 12 bytes, with bytes 4 to 9 zero. An allocation
  // failure becomes EOutOfMemory.
  const std::int64_t end = m_pos + count;
  if (end > Size()) {
    try {
      m_data.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  std::memcpy(m_data.data() + m_pos, buffer, static_cast<size_t>(count));
  m_pos = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return SeekWithin(Size(), m_pos, offset, origin);
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EWriteError();
  try {
    m_data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  if (m_pos > size) m_pos = size;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is read from its start, subject to ReadRemaining's 4 GiB limit, and reading
  // then restarts at 0.
  source.SetPosition(0);
  m_data = source.ReadRemaining();
  m_pos = 0;
}

// ---------------------------------------------------------------------------

std::int64_t TSpanStream::Read(void* buffer, std::int64_t count) {
  return ReadFromBytes(m_data, m_pos, buffer, count);
}

// Writes nothing, so WriteBuffer on a span stream raises EWriteError.
std::int64_t TSpanStream::Write(const void*, std::int64_t) {
  return 0;
}

std::int64_t TSpanStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return SeekWithin(Size(), m_pos, offset, origin);
}

}  // namespace pinchpic

namespace pinchpic {

ByteRecord ReadRecord(TStream& stream, std::size_t n, ByteReader::TruncationHandler onTruncated) {
  const std::int64_t remaining = stream.Remaining();
  // The length is checked before allocating, so a record length taken from damaged data cannot
  // force a huge vector. The handler, when one is given, is called before EReadError is raised.
  if (remaining < 0 || static_cast<std::uint64_t>(remaining) < n) {
    if (onTruncated) onTruncated();
    throw EReadError();
  }
  std::vector<std::uint8_t> bytes(n);
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(n));
  return ByteRecord(std::move(bytes), std::move(onTruncated));
}

}  // namespace pinchpic
