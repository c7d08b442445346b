// INI file with the private-profile rules: case-insensitive section and key
// names, values trimmed, one pair of surrounding quotes stripped, other lines
// kept as they are, and every write flushed to disk at once. A write replaces
// the whole file through a temporary file and a rename, so that a program
// reading it at the same moment sees the old or the new file, never half of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pinchpic {

// The lines of an INI file in memory: one snapshot to read many keys from,
// and the editing a write applies before the file is replaced.
class TIniText {
 public:
  TIniText() = default;
  explicit TIniText(const std::string& text);
  // The file's text; empty when it is missing or cannot be read.
  static TIniText FromFile(const std::string& fileName);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  // Whether the section holds the key (with any value).
  bool HasKey(const std::string& section, const std::string& key) const;

  // Replaces the key's value in its section, or adds the key at the section's
  // end, or adds the section at the end of the text.
  void Set(const std::string& section, const std::string& key, const std::string& value);
  std::string Text() const;

 private:
  // The key's value (quotes stripped), or nothing when the section lacks it.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;

  std::vector<std::string> m_lines;
};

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
  // Writes several keys of one section with one replacement of the file. An
  // existing file that its owner made read-only is not replaced (the write fails).
  void WriteStrings(const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& values);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

 private:
  std::string m_fileName;
};

// The integer rule of ReadInteger applied to one text.
std::optional<std::int32_t> ParseIniInteger(const std::string& text);

}  // namespace pinchpic
