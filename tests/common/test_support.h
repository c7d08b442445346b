// Helpers shared by the tests. What to use for what:
// - this file: fixture and corpus folders (DataDir, CorpusDir, CorpusFiles and
//   the PINCHPIC_REQUIRE_* skips), temporary folders, whole files, commands
//   (RunCommand, Quoted, HaveTool, PythonWithPil);
// - common/rgb_image.h: a picture as RGB bytes (RgbImage, RgbOf), comparing two
//   with the first difference named (SameRgb), and the reference decodes of
//   Pillow (PillowRgb, many files in one run) and ImageMagick (MagickRgb);
// - common/truncation_sweep.h: loading every prefix of a file (TruncationSweep);
// - readers/picture_load.h (reader tests): a file or bytes loaded through the
//   picture registry as the program does, or into one reader, with everything
//   the load gave (LoadPicture, LoadPictureFile, LoadInto), and the sweeps
//   built on them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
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

// The regular files of a corpus folder, sorted by path, its manifest (.tsv)
// left out; empty when the folder is absent. `extensions` (lower case, with the dot)
// keeps only those; `subfolders` descends; files over `maxBytes` are passed
// over; with more than `most` files, `most` of them spread evenly over the list.
struct CorpusPick {
  std::vector<std::string> extensions;
  bool subfolders = false;
  std::uintmax_t maxBytes = UINTMAX_MAX;
  std::size_t most = SIZE_MAX;
};
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder,
                                               const CorpusPick& pick = {});

// True when the command can be found on PATH.
bool HaveTool(const std::string& name);
// A python interpreter that can import PIL (Debian's /usr/bin/python3 first, since
// a python earlier on PATH may lack it), or "" when there is none.
std::string PythonWithPil();
// Runs a command line through /bin/sh; returns its exit status and standard output.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);
// The text single-quoted for /bin/sh, quotes inside it kept.
std::string Quoted(const std::string& text);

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
