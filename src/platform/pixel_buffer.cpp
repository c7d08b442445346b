/*
 * Allocates pixel blocks after asking how much memory the machine and the process's cgroup can
 * still give. MemInfoValue and CgroupRoom read the kernel's figures, SystemAvailableMemory takes
 * the smaller of the two, and AvailableMemory returns that unless a probe set through
 * SetAvailableMemoryProbe replaces it. The PixelBuffer constructor passes every request through
 * CheckMemoryAvailable before allocating, and a buffer whose allocation fails is left at size
 * zero.
 */
#include "platform/pixel_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "platform/exceptions.h"

namespace pinchpic {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The value of a "Key: <n> kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> MemInfoValue(const char* key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  std::string unit;
  // Each line is read as a name and a kilobyte count, and getline discards the rest of the line
  // (the unit). A count that does not parse ends the loop and yields null.
  while (meminfo >> name >> kilobytes) {
    std::getline(meminfo, unit);
    if (name == key) return kilobytes * 1024;
  }
  return std::nullopt;
}

// Room left under the cgroup v2 memory limit of this process, when it has one.
std::optional<std::uint64_t> CgroupRoom() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  while (std::getline(self, line)) {
    // Only the cgroup v2 entry, "0::<path>", counts. A limit of "max" means there is no limit and
    // gives null. When usage already exceeds the limit, the room is 0, so every checked block is
    // refused.
    if (line.rfind("0::", 0) != 0) continue;
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    std::ifstream maxFile(dir + "/memory.max"), currentFile(dir + "/memory.current");
    std::string max;
    std::uint64_t current = 0;
    if (!(maxFile >> max) || max == "max" || !(currentFile >> current)) return std::nullopt;
    const std::uint64_t limit = std::strtoull(max.c_str(), nullptr, 10);
    return limit > current ? limit - current : 0;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SystemAvailableMemory() {
  std::optional<std::uint64_t> available = MemInfoValue("MemAvailable:");
  if (const std::optional<std::uint64_t> room = CgroupRoom())
    available = available ? std::min(*available, *room) : *room;
  return available;
}

AvailableMemoryProbe g_probe = nullptr;

}  // namespace

std::optional<std::uint64_t> AvailableMemory() {
  return g_probe ? g_probe() : SystemAvailableMemory();
}

void SetAvailableMemoryProbe(AvailableMemoryProbe probe) {
  g_probe = probe;
}

void CheckMemoryAvailable(std::uint64_t bytes) {
  if (bytes < kMemoryCheckThreshold) return;
  const std::optional<std::uint64_t> available = AvailableMemory();
  if (!available || bytes <= *available) return;
  // The need is rounded up to whole MiB and the available memory rounded down: 20 MiB plus one
  // byte against 18.5 MiB free reports 21 and 18.
  throw EOutOfMemory(Fmt(msg::kNotEnoughMemory,
                         static_cast<unsigned long long>((bytes + kMiB - 1) / kMiB),
                         static_cast<unsigned long long>(*available / kMiB)));
}

PixelBuffer::PixelBuffer(std::size_t size) : m_size(size) {
  if (size == 0) return;
  try {
    CheckMemoryAvailable(size);
  } catch (...) {
    m_size = 0;
    throw;
  }
  void* p = nullptr;
  if (size >= kHugePage) {
    // aligned_alloc takes a size that is a multiple of the alignment, so 3 MiB is rounded to 4
    // MiB. A failed madvise is ignored.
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
