// Owned, zero-initialised-on-demand pixel storage. Blocks of 2 MiB or more are
// 2 MiB-aligned and advised for huge pages: on virtual machines the first touch
// of fresh memory dominates the cost of a large image otherwise.
//
// Every full-size picture buffer is checked against the memory the machine can
// still give before it is asked for: a picture that does not fit is refused
// with both figures instead of driving the machine into swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pinchpic {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Allocates size bytes (contents unspecified); raises EOutOfMemory on failure
  // and, for a large block, when CheckMemoryAvailable refuses it.
  explicit PixelBuffer(std::size_t size);
  ~PixelBuffer();
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

// Blocks below this size are not checked: reading the figures costs more than
// they could harm.
inline constexpr std::uint64_t kMemoryCheckThreshold = std::uint64_t{16} << 20;

// Raises EOutOfMemory("This picture needs N MB to load; only M MB are
// available") when bytes (at least kMemoryCheckThreshold) exceed the available
// memory. Nothing happens when the figure cannot be read.
void CheckMemoryAvailable(std::uint64_t bytes);

// The memory the machine can give without swapping, in bytes: MemAvailable
// from /proc/meminfo, lowered to the room left under the process's cgroup
// (version 2) memory limit when there is one. Null when it cannot be read.
std::optional<std::uint64_t> AvailableMemory();

// Tests replace the figure AvailableMemory() gives; null restores the system's.
using AvailableMemoryProbe = std::optional<std::uint64_t> (*)();
void SetAvailableMemoryProbe(AvailableMemoryProbe probe);

}  // namespace pinchpic
