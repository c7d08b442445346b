// The output file: created exclusively (never replacing anything), written
// through TStream, and removed again when the save fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace pinchpic {

class OutputFile : public TStream {
 public:
  // Creates path with O_CREAT | O_EXCL. On failure the result is not open and
  // error holds errno (EEXIST when any entry of that name exists).
  static OutputFile CreateExclusive(const std::string& path, int& error);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  // Closes without checking; a file neither closed nor discarded stays as it is.
  ~OutputFile() override;

  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Flushes and closes; a failure (disk full, I/O error) raises EWriteError.
  void Close();
  // Closes and removes the file this object created.
  void Discard() noexcept;

 private:
  OutputFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  void Flush();

  std::string m_path;
  int m_fd = -1;
  std::vector<std::uint8_t> m_pending;  // buffered bytes not yet written
};

}  // namespace pinchpic
