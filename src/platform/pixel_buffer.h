// Owned, zero-initialised-on-demand pixel storage. Blocks of 2 MiB or more are
// 2 MiB-aligned and advised for huge pages: on virtual machines the first touch
// of fresh memory dominates the cost of a large image otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pinchpic {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Allocates size bytes (contents unspecified); raises EOutOfMemory on failure.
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

}  // namespace pinchpic
