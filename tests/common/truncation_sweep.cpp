/*
 * Loads chosen prefixes of a file's bytes through a load function supplied by the caller and
 * tallies how each load ended. This lets codec and reader tests check that truncated input always
 * ends in a picture, an incomplete picture, nothing, or the program's own exception.
 * CutLengths::For picks the prefix lengths and the byte-vector TruncationSweep runs them. The file
 * overload reads each file whole and adds the per-file counts together through operator+=.
 */
#include "common/truncation_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "common/test_support.h"
#include "platform/exceptions.h"

namespace pinchpic::test {

SweepCounts& SweepCounts::operator+=(const SweepCounts& other) {
  cuts += other.cuts;
  pictures += other.pictures;
  incomplete += other.incomplete;
  empty += other.empty;
  refused += other.refused;
  return *this;
}

std::vector<std::size_t> CutLengths::For(std::size_t size) const {
  std::vector<std::size_t> lengths;
  // An empty input yields no lengths, which also keeps lengths.back() below off an empty vector.
  if (size == 0) return lengths;
  // An explicit step wins. Otherwise the step is 1 up to everyByteUpTo, else size / most with a
  // floor of 1. For example, 1000 bytes with most 300 gives step 3: lengths 0, 3, ..., 999.
  const std::size_t step = this->step              ? this->step
                           : size <= everyByteUpTo ? 1
                                                   : std::max<std::size_t>(1, size / most);
  for (std::size_t n = 0; n < size; n += step) lengths.push_back(n);
  // The length size - 1 is added only when the stepping missed it (1001 bytes at step 3 ends on
  // 999, so 1000 is appended). The full length itself is never loaded.
  if (lengths.back() != size - 1) lengths.push_back(size - 1);
  return lengths;
}

SweepCounts TruncationSweep(const std::vector<std::uint8_t>& whole, const std::string& name,
                            const CutLengths& lengths,
                            const std::function<CutEnd(const std::vector<std::uint8_t>&)>& load) {
  SweepCounts counts;
  for (const std::size_t n : lengths.For(whole.size())) {
    const std::vector<std::uint8_t> prefix(whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(n));
    ++counts.cuts;
    try {
      switch (load(prefix)) {
        case CutEnd::Picture:
          ++counts.pictures;
          break;
        case CutEnd::Incomplete:
          ++counts.incomplete;
          break;
        case CutEnd::Empty:
          ++counts.empty;
          break;
      }
    } catch (const Exception& e) {
      ++counts.refused;
      EXPECT_FALSE(e.Message().empty()) << name << " cut at " << n << ": an error without text";
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " cut at " << n << ": " << typeid(e).name() << ": " << e.what();
    }
  }
  return counts;
}

SweepCounts TruncationSweep(const std::vector<std::filesystem::path>& files,
                            const CutLengths& lengths,
                            const std::function<CutEnd(const std::vector<std::uint8_t>&)>& load) {
  SweepCounts counts;
  for (const auto& file : files)
    counts += TruncationSweep(ReadFileBytes(file), file.string(), lengths, load);
  return counts;
}

}  // namespace pinchpic::test
