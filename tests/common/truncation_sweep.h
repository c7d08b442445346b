// Files cut short at every byte (or at evenly spread lengths of big files)
// must still end cleanly: a picture, a picture marked incomplete or loaded
// with warnings, an empty picture, or one of the program's own exceptions -
// never a crash, a hang or a foreign exception. Codec tests pass a load of
// their own; reader tests use the sweeps of readers/picture_load.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pinchpic::test {

// How one load of a prefix ended without an exception.
enum class CutEnd { Picture, Incomplete, Empty };

struct SweepCounts {
  int cuts = 0;        // prefixes tried
  int pictures = 0;    // whole pictures
  int incomplete = 0;  // pictures marked incomplete or loaded with warnings
  int empty = 0;       // no picture and no error
  int refused = 0;     // one of the program's exceptions
  SweepCounts& operator+=(const SweepCounts& other);
};

// Which prefixes to load: lengths `step` apart when it is set, else every
// length for files up to `everyByteUpTo` bytes and lengths `size / most` apart
// (at least one) beyond; always the whole file less one byte too.
struct CutLengths {
  std::size_t everyByteUpTo = 0;
  std::size_t most = 300;
  std::size_t step = 0;
  std::vector<std::size_t> For(std::size_t size) const;
};
inline constexpr CutLengths kEveryLength{SIZE_MAX, 1};

// Loads the prefixes of whole with load and counts how each ended. load throws
// one of the program's exceptions to refuse a prefix; its text must not be
// empty. Any other exception is a test failure naming `name` and the length.
SweepCounts TruncationSweep(const std::vector<std::uint8_t>& whole, const std::string& name,
                            const CutLengths& lengths,
                            const std::function<CutEnd(const std::vector<std::uint8_t>&)>& load);

// The same over files (the counts added up), each named by its path.
SweepCounts TruncationSweep(const std::vector<std::filesystem::path>& files,
                            const CutLengths& lengths,
                            const std::function<CutEnd(const std::vector<std::uint8_t>&)>& load);

}  // namespace pinchpic::test
