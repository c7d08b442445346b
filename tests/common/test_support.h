// Helpers shared by the tests: fixture and corpus locations, temporary folders,
// reading whole files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pinchpic::test {

// tests/data inside the repository.
std::filesystem::path DataDir();
// ../shared/corpus beside the repository (PINCHPIC_CORPUS overrides); may not exist.
std::filesystem::path CorpusDir();

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// True when the command can be found on PATH.
bool HaveTool(const std::string& name);
// A python interpreter that can import PIL (Debian's /usr/bin/python3 first, since
// a python earlier on PATH may lack it), or "" when there is none.
std::string PythonWithPil();
// Runs a command line through /bin/sh; returns its exit status and standard output.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);

}  // namespace pinchpic::test

// Skips the current test when the shared corpus folder for the format is absent.
#define PINCHPIC_REQUIRE_CORPUS(sub)                                                               \
  do {                                                                                             \
    if (!std::filesystem::is_directory(::pinchpic::test::CorpusDir() / (sub)))                     \
      GTEST_SKIP() << "corpus folder " << (::pinchpic::test::CorpusDir() / (sub)) << " is absent"; \
  } while (0)

#define PINCHPIC_REQUIRE_PIL()                                                                \
  do {                                                                                        \
    if (::pinchpic::test::PythonWithPil().empty()) GTEST_SKIP() << "Pillow is not installed"; \
  } while (0)

#define PINCHPIC_REQUIRE_TOOL(tool)                                                       \
  do {                                                                                    \
    if (!::pinchpic::test::HaveTool(tool)) GTEST_SKIP() << (tool) << " is not installed"; \
  } while (0)
