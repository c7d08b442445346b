/*
 * Reads and edits INI text held as a list of lines, and writes it back so concurrent readers and
 * writers stay consistent. TIniText parses section headers and key=value lines on demand, with no
 * index, so each lookup scans from the top. TIniFile rereads the file for every read call. For
 * every write it resolves a symlink, locks the folder, loads a fresh TIniText, applies Set for
 * each key, and replaces the file through a temporary copy and a rename. ParseIniInteger is the
 * integer rule used by reads.
 */
#include "platform/inifile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/exceptions.h"

namespace pinchpic {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Case folding covers ASCII only; bytes outside A-Z, including non-ASCII letters, must match
// exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> SplitLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Strips one trailing CR so CRLF files read like LF ones. Text() writes LF, so a rewritten
    // file ends its lines with LF only.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "[name]" -> name; nullopt for other lines.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = Trim(line);
  // The inner text is trimmed too, so "[ Main ]" names Main.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

// "key=value" -> (key, value); nullopt for lines without '='.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
  // Splits at the first '=', so "a = b=c" gives key a and value b=c.
  const auto eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

}  // namespace

// Examples: "$FF" and "0xff" give 255, and "-$1" gives -1. "$" or "0x" alone give nothing, and
// trailing spaces or any other character make the whole text invalid.
std::optional<std::int32_t> ParseIniInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so value never exceeds 0xFFFFFFFF before the next multiply and
    // the 64-bit accumulator cannot wrap.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    // Hex digits give the 32-bit pattern (so $FFFFFFFF is -1).
    const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // A leading minus negates the 32-bit pattern, so "-$FFFFFFFF" is -(-1) = 1.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
  }
  // Decimal keeps the signed range: -2147483648 is accepted and 2147483648 is not.
  if (negative ? value > 2147483648ull : value > 2147483647ull) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                  : static_cast<std::int32_t>(value);
}

TIniText::TIniText(const std::string& text) {
  std::istringstream in(text);
  m_lines = SplitLines(in);
}

TIniText TIniText::FromFile(const std::string& fileName) {
  TIniText ini;
  std::ifstream in(fileName, std::ios::binary);
  ini.m_lines = SplitLines(in);
  return ini;
}

std::string TIniText::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  return Find(section, key).value_or(def);
}

std::optional<std::string> TIniText::Find(const std::string& section,
                                          const std::string& key) const {
  // Repeated sections with the same name are all searched, and the first matching key in file
  // order wins. A key line before any section header is never found.
  bool inSection = false;
  for (const std::string& line : m_lines) {
    if (auto name = SectionName(line)) {
      inSection = SameName(*name, section);
      continue;
    }
    if (!inSection) continue;
    if (auto kv = KeyValue(line); kv && SameName(kv->first, key)) {
      std::string value = kv->second;
      // Only a matching pair is stripped. Set stores values as given, so a value written as "x" in
      // quotes reads back as x.
      if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                (value.front() == '\'' && value.back() == '\'')))
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

bool TIniText::HasKey(const std::string& section, const std::string& key) const {
  return Find(section, key).has_value();
}

std::int32_t TIniText::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
  // A missing key gives the empty string, which parses to nothing, so def is returned.
  return ParseIniInteger(ReadString(section, key, "")).value_or(def);
}

bool TIniText::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Text that is not an integer, such as yes, also falls back to def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniText::Set(const std::string& section, const std::string& key, const std::string& value) {
  // Find the section, then the key inside it; insert where missing.
  long sectionLine = -1, keyLine = -1, lastInSection = -1;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (auto name = SectionName(m_lines[i])) {
      if (sectionLine >= 0) break;
      if (SameName(*name, section)) sectionLine = lastInSection = static_cast<long>(i);
      continue;
    }
    if (sectionLine < 0) continue;
    if (!Trim(m_lines[i]).empty()) lastInSection = static_cast<long>(i);
    if (auto kv = KeyValue(m_lines[i]); kv && SameName(kv->first, key)) {
      keyLine = static_cast<long>(i);
      break;
    }
  }
  const std::string entry = key + "=" + value;
  if (keyLine >= 0) {
    m_lines[static_cast<size_t>(keyLine)] = entry;
  } else if (sectionLine >= 0) {
    m_lines.insert(m_lines.begin() + lastInSection + 1, entry);
  } else {
    // A blank line separates a new section from non-blank text above it.
    if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.push_back("");
    m_lines.push_back("[" + section + "]");
    m_lines.push_back(entry);
  }
}

std::string TIniText::Text() const {
  std::string text;
  for (const auto& line : m_lines) text += line + "\n";
  return text;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  // Loops over partial writes and retries EINTR. A zero-byte write counts as failure, so the loop
  // cannot spin.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds an exclusive lock on a folder while several programs change a file in
// it: the read, the edit and the replacement happen as one step, so a key
// written by one of them is not lost to another that read the file earlier.
class FolderLock {
 public:
  // Locks the directory rather than the file because each rename replaces the file's inode, and a
  // lock on the old inode would not cover the next writer. If the folder cannot be opened, no lock
  // is taken and the write goes ahead without one.
  explicit FolderLock(const std::string& folder)
      : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd >= 0)
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd;
};

// The file a write goes to: a link is followed, as writing through it would.
std::string WriteTarget(const std::string& fileName) {
  // Only a path that is itself a link is resolved, since a rename onto a link would replace the
  // link instead of the file it points to.
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::realpath(fileName.c_str(), resolved) != nullptr)
    return resolved;
  return fileName;
}

std::string FolderOf(const std::string& path) {
  // "a.ini" gives ".", "/a.ini" gives "/", and "conf/a.ini" gives "conf".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces path by text whole: a temporary file beside it, then a rename. An
// existing file keeps its permissions; a new one gets 0666 less the umask.
bool ReplaceWhole(const std::string& path, const std::string& text) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Directories, devices and files without write access are refused rather than replaced.
  if (exists && (!S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0)) return false;
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp;
  int fd = -1;
  // The temporary sits in the same folder, so the rename stays on one filesystem. O_EXCL never
  // reuses an existing file, and up to 100 names differing in the stamp are tried on EEXIST before
  // giving up.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(::getpid()) + "." +
           std::to_string(stamp + attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  // Copies the old file's permission bits, including setuid, setgid and sticky, onto the new one.
  if (ok && exists) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  // A close error can report a failed write, so it also fails the replacement.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // Any failure removes the temporary and leaves the original file untouched.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  // Each read loads the file afresh. To read many keys from one snapshot, use TIniText::FromFile.
  return TIniText::FromFile(m_fileName).ReadString(section, key, def);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
  return TIniText::FromFile(m_fileName).ReadInteger(section, key, def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return TIniText::FromFile(m_fileName).ReadBool(section, key, def);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  // The target is resolved before locking so the lock covers the folder the file actually lives
  // in. The file is read only inside the lock, so the edit starts from the latest text.
  const std::string target = WriteTarget(m_fileName);
  const FolderLock lock(FolderOf(target));
  TIniText ini = TIniText::FromFile(target);
  for (const auto& [key, value] : values) ini.Set(section, key, value);
  // The message names the path as given, not the resolved target.
  if (!ReplaceWhole(target, ini.Text()))
    throw EIniFileException(Fmt(msg::kIniWrite, m_fileName.c_str()));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
  // std::to_string writes decimal, which ParseIniInteger reads back unchanged, negatives included.
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace pinchpic
