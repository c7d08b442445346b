// Small owners of zlib streams, so that every inflate and deflate state is ended
// on every path, exceptions included.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pinchpic {

// An inflate stream with a 15-bit window. Raises EOutOfMemory when zlib cannot
// set it up.
class ZInflater {
 public:
  ZInflater();
  ~ZInflater();
  ZInflater(const ZInflater&) = delete;
  ZInflater& operator=(const ZInflater&) = delete;
  z_stream& stream() { return m_z; }

 private:
  z_stream m_z{};
};

// A deflate stream at the given level with zlib's other defaults (method 8,
// 15-bit window, memory level 8, default strategy). Raises EOutOfMemory when
// zlib cannot set it up and EPngError for a level zlib refuses.
class ZDeflater {
 public:
  explicit ZDeflater(int level);
  ~ZDeflater();
  ZDeflater(const ZDeflater&) = delete;
  ZDeflater& operator=(const ZDeflater&) = delete;
  z_stream& stream() { return m_z; }

 private:
  z_stream m_z{};
};

// Inflates one complete zlib stream into out. False when the data is not a
// complete valid stream or would inflate to more than maxOutput bytes; out is
// then cleared.
bool InflateWhole(std::span<const std::uint8_t> input, std::size_t maxOutput, std::string& out);

// Compresses bytes into one complete zlib stream; false when zlib fails.
bool DeflateWhole(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out);

}  // namespace pinchpic
