// The one way this program calls zlib: small owners of inflate and deflate
// states, so every state is ended on every path (exceptions included), and
// whole-buffer helpers that cap what they produce. Used by the PNG codec and
// the readers' deflate decoder.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace pinchpic {

// zlib's result code as text, e.g. "data error (-3)".
std::string ZlibResultText(int zlibResult);

// A zlib state that could not be set up for a reason other than memory.
class EZlibError : public Exception {
 public:
  explicit EZlibError(int zlibResult)
      : Exception("zlib: " + ZlibResultText(zlibResult)), m_result(zlibResult) {}
  int Result() const { return m_result; }

 private:
  int m_result;
};

// An inflate stream for zlib-wrapped data with a 15-bit window. Raises
// EOutOfMemory when zlib cannot set it up, EZlibError for any other failure.
class ZInflater {
 public:
  ZInflater();
  ~ZInflater();
  ZInflater(const ZInflater&) = delete;
  ZInflater& operator=(const ZInflater&) = delete;
  z_stream& stream() { return m_z; }

  // Inflates from input into output with the flush mode and drops what was
  // consumed and produced from the front of both spans. Buffers beyond zlib's
  // 32-bit counts are handed over in part. Returns zlib's result.
  int Inflate(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& output, int flush);
  // Starts a new stream with the same settings; returns zlib's result.
  int Reset() { return inflateReset(&m_z); }

 private:
  z_stream m_z{};
};

// A deflate stream at the given level with zlib's other defaults (method 8,
// 15-bit window, memory level 8, default strategy). Raises EOutOfMemory when
// zlib cannot set it up and EZlibError for a level zlib refuses.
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
// then cleared. The cap is what keeps a small hostile input from growing into
// gigabytes.
bool InflateWhole(std::span<const std::uint8_t> input, std::size_t maxOutput, std::string& out);

// Compresses bytes into one complete zlib stream; false when zlib fails.
bool DeflateWhole(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out);

}  // namespace pinchpic
