#include "platform/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "platform/exceptions.h"

namespace pinchpic {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

PixelBuffer::PixelBuffer(std::size_t size) : m_size(size) {
  if (size == 0) return;
  void* p = nullptr;
  if (size >= kHugePage) {
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(size);
  }
  if (!p) {
    m_size = 0;
    throw EOutOfMemory();
  }
  m_data = static_cast<std::uint8_t*>(p);
}

PixelBuffer::~PixelBuffer() {
  std::free(m_data);
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    std::free(m_data);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

}  // namespace pinchpic
