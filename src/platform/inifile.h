// INI file with the private-profile rules: case-insensitive section and key
// names, values trimmed, one pair of surrounding quotes stripped, other lines
// kept as they are, and every write flushed to disk at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pinchpic {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

  const std::string& FileName() const { return m_fileName; }

  // The value of key in section, or def when the file, section or key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal with optional sign, or hex after $, x, X, 0x, 0X; anything else
  // (including a decimal that overflows 32 bits) gives def.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t def) const;
  // An integer read with default 1/0; any non-zero value is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Writes and flushes; raises EIniFileException("Unable to write to <file>") on failure.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

 private:
  std::string m_fileName;
};

// The integer rule of ReadInteger applied to one text.
std::optional<std::int32_t> ParseIniInteger(const std::string& text);

}  // namespace pinchpic
