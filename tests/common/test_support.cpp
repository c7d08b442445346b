/*
 * Helpers shared by the tests: finding the data and corpus folders, reading and writing whole
 * files with exceptions on failure, a temporary directory that removes itself, picking an evenly
 * spread subset of corpus files, and running quoted shell commands. RunCommand is the one path to
 * the shell, and HaveTool and PythonWithPil decide from its exit status.
 */
#include "common/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace pinchpic::test {

std::filesystem::path DataDir() {
  return std::filesystem::path(PINCHPIC_SOURCE_DIR) / "tests/data";
}

std::filesystem::path CorpusDir() {
  // The PINCHPIC_CORPUS environment variable overrides the default folder beside the source tree.
  if (const char* env = std::getenv("PINCHPIC_CORPUS")) return env;
  return std::filesystem::path(PINCHPIC_SOURCE_DIR) / "../shared/corpus";
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after writing, so a failure to open and a failure to write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pinchpic-test-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place, hence the mutable string, which afterwards holds the created
  // path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(m_path, ec);
}

std::vector<std::filesystem::path> CorpusFiles(const std::string& folder, const CorpusPick& pick) {
  namespace fs = std::filesystem;
  std::vector<fs::path> all;
  const fs::path root = CorpusDir() / folder;
  if (!fs::is_directory(root)) return all;
  auto consider = [&](const fs::directory_entry& entry) {
    // Directories, other non-regular entries and files above maxBytes are skipped. The extension
    // is lowercased so that ".PNG" matches ".png".
    if (!entry.is_regular_file() || entry.file_size() > pick.maxBytes) return;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An empty extension list takes every file except .tsv ones.
    if (pick.extensions.empty() ? ext != ".tsv"
                                : std::find(pick.extensions.begin(), pick.extensions.end(), ext) !=
                                      pick.extensions.end())
      all.push_back(entry.path());
  };
  if (pick.subfolders)
    for (const auto& entry : fs::recursive_directory_iterator(root)) consider(entry);
  else
    for (const auto& entry : fs::directory_iterator(root)) consider(entry);
  // Sorting makes the pick independent of directory order.
  std::sort(all.begin(), all.end());
  if (all.size() <= pick.most) return all;
  std::vector<fs::path> sample;
  // Evenly spaced indices: for 10 files and most 4, the picks are 0, 2, 5 and 7.
  for (std::size_t i = 0; i < pick.most; ++i) sample.push_back(all[i * all.size() / pick.most]);
  return sample;
}

bool HaveTool(const std::string& name) {
  return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string PythonWithPil() {
  // The static initializer probes only once per process. An empty string means no candidate could
  // import PIL.
  static const std::string python = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (RunCommand(std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1") == 0)
        return std::string(candidate);
    return std::string();
  }();
  return python;
}

int RunCommand(const std::string& commandLine, std::string* output) {
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer{};
  std::string collected;
  size_t n;
  // All output is read before pclose, even when the caller does not want it, so the child never
  // blocks on a full pipe.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    collected.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (output) *output = std::move(collected);
  // Gives -1 when popen fails or the command did not exit normally, such as when killed by a
  // signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'', which closes the quote, adds an escaped quote and reopens it,
  // so it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace pinchpic::test
