// Files cut short at every byte (or every k-th byte of big files) must still
// end cleanly: a picture, a picture marked incomplete or with a warning, or
// one of the program's own exceptions - never a crash, a hang or a foreign
// exception. Used by each codec's tests with a sample of its corpus files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/test_support.h"
#include "platform/exceptions.h"

namespace pinchpic::test {

// Up to count files of the corpus folder (and its subfolders) with one of the
// extensions and at most maxBytes, spread evenly over the sorted names.
inline std::vector<std::filesystem::path> SampleCorpusFiles(const std::string& folder,
                                                            std::vector<std::string> extensions,
                                                            std::size_t count,
                                                            std::uintmax_t maxBytes) {
  std::vector<std::filesystem::path> all;
  const auto root = CorpusDir() / folder;
  if (!std::filesystem::is_directory(root)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > maxBytes) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      all.push_back(entry.path());
  }
  std::sort(all.begin(), all.end());
  if (all.size() <= count) return all;
  std::vector<std::filesystem::path> sample;
  for (std::size_t i = 0; i < count; ++i) sample.push_back(all[i * all.size() / count]);
  return sample;
}

struct SweepCounts {
  int cuts = 0;      // prefixes tried
  int pictures = 0;  // prefixes that gave a picture
  int refused = 0;   // prefixes refused with one of the program's exceptions
};

// Loads every prefix of each file (at most maxCuts per file, evenly spaced,
// always including the whole file less one byte) with load, which must make
// the picture the way the program does and return. Records a failure for any
// exception that is not a pinchpic::Exception.
inline SweepCounts TruncationSweep(
    const std::vector<std::filesystem::path>& files, std::size_t maxCuts,
    const std::function<void(const std::vector<std::uint8_t>&)>& load) {
  SweepCounts counts;
  for (const auto& file : files) {
    const std::vector<std::uint8_t> whole = ReadFileBytes(file);
    if (whole.empty()) continue;
    const std::size_t step = std::max<std::size_t>(1, whole.size() / maxCuts);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < whole.size(); n += step) lengths.push_back(n);
    lengths.push_back(whole.size() - 1);
    for (const std::size_t n : lengths) {
      const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
      ++counts.cuts;
      try {
        load(prefix);
        ++counts.pictures;
      } catch (const Exception&) {
        ++counts.refused;
      } catch (const std::exception& e) {
        ADD_FAILURE() << file << " cut at " << n << ": " << typeid(e).name() << ": " << e.what();
      }
    }
  }
  return counts;
}

}  // namespace pinchpic::test
