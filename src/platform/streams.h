// Byte streams: the abstract TStream with exact reads and writes, a buffered
// file stream over a POSIX descriptor, and memory streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pinchpic {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position. Seeking before 0 raises EReadError.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size);

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  std::int64_t Remaining() { return Size() - Position(); }

  // Exact read: fewer than count bytes raises EReadError ("Stream read error").
  void ReadBuffer(void* buffer, std::int64_t count);
  // Exact write: a short write raises EWriteError ("Stream write error").
  void WriteBuffer(const void* buffer, std::int64_t count);
  void WriteBuffer(std::span<const std::uint8_t> bytes) {
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Copies count bytes from source (all remaining bytes when count is 0).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  // Reads everything from the position to the end. Raises EOutOfMemory for
  // streams larger than maxBytes, so a caller never allocates by a wild size.
  std::vector<std::uint8_t> ReadRemaining(std::uint64_t maxBytes = std::uint64_t{1} << 32);
};

enum class TFileMode {
  fmOpenRead,         // read only; the file must exist
  fmCreate,           // create or truncate, read and write
  fmCreateExclusive,  // create a new file; raises when any file of that name exists
};

// File stream over a descriptor, buffered for reading. Open failures raise
// EFOpenError / EFCreateError with the system's reason.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  const std::string& FileName() const { return m_fileName; }

 private:
  void DropReadBuffer();

  std::string m_fileName;
  int m_fd = -1;
  std::int64_t m_pos = 0;  // logical position
  std::vector<std::uint8_t> m_buffer;
  std::int64_t m_bufferStart = 0;  // file offset of m_buffer[0]
  std::size_t m_bufferLength = 0;
  std::int64_t m_readOnlySize = -1;  // the size of a file opened for reading; -1 otherwise
};

// Growable stream in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : m_data(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(m_data.size()); }
  void SetSize(std::int64_t size) override;

  std::vector<std::uint8_t>& Bytes() { return m_data; }
  const std::vector<std::uint8_t>& Bytes() const { return m_data; }
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& source);

 private:
  std::vector<std::uint8_t> m_data;
  std::int64_t m_pos = 0;
};

// Read-only stream over bytes owned by someone else (non-owning view).
class TSpanStream : public TStream {
 public:
  explicit TSpanStream(std::span<const std::uint8_t> bytes) : m_data(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(m_data.size()); }

 private:
  std::span<const std::uint8_t> m_data;
  std::int64_t m_pos = 0;
};

}  // namespace pinchpic
