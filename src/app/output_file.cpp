/*
 * Writes the output through a descriptor opened with O_EXCL, keeping bytes in a buffer written out
 * once it reaches 64 KiB, before a seek, and on Close. Close reports a failed write or close as
 * EWriteError; Discard closes and unlinks instead, so a failed save leaves no file. A moved-from
 * object holds -1, so its destructor closes nothing.
 */
#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

namespace pinchpic {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

OutputFile OutputFile::CreateExclusive(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  error = fd < 0 ? errno : 0;
  return OutputFile(path, fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(other.m_fd), m_pending(std::move(other.m_pending)) {
  other.m_fd = -1;
}

OutputFile::~OutputFile() {
  if (m_fd >= 0) ::close(m_fd);
}

std::int64_t OutputFile::Read(void*, std::int64_t) {
  return 0;
}

std::int64_t OutputFile::Write(const void* buffer, std::int64_t count) {
  if (m_fd < 0 || count <= 0) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  m_pending.insert(m_pending.end(), bytes, bytes + count);
  // Flush can throw EWriteError out of Write once 65536 bytes are pending.
  if (m_pending.size() >= kBufferSize) Flush();
  return count;
}

std::int64_t OutputFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (m_fd < 0) throw EWriteError();
  Flush();
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t pos = ::lseek(m_fd, offset, whence);
  if (pos < 0) throw EWriteError();
  return pos;
}

void OutputFile::Flush() {
  std::size_t done = 0;
  while (done < m_pending.size()) {
    const ssize_t put = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
    // A write interrupted by a signal is retried; a write of zero bytes is reported as ENOSPC.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      m_pending.clear();
      throw EWriteError(
          Fmt("Cannot write \"%s\": %s", m_path.c_str(), std::strerror(put < 0 ? errno : ENOSPC)));
    }
    done += static_cast<std::size_t>(put);
  }
  m_pending.clear();
}

void OutputFile::Close() {
  if (m_fd < 0) return;
  Flush();
  const int fd = m_fd;
  // The descriptor is cleared before closing, so a failing close is not repeated by the
  // destructor.
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw EWriteError(Fmt("Cannot write \"%s\": %s", m_path.c_str(), std::strerror(errno)));
}

void OutputFile::Discard() noexcept {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_pending.clear();
  ::unlink(m_path.c_str());
}

}  // namespace pinchpic
