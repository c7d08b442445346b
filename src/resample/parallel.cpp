#include "resample/parallel.h"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

namespace pinchpic {

namespace {
// Below this much work a second thread costs more than it saves.
constexpr std::int64_t kMinWorkPerWorker = std::int64_t{1} << 20;
constexpr int kMaxWorkers = 16;
}  // namespace

int WorkerCountFor(std::int64_t work) {
  const int cores =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
  const std::int64_t byWork = std::max<std::int64_t>(1, work / kMinWorkPerWorker);
  return static_cast<int>(std::min<std::int64_t>(cores, byWork));
}

void RunSlices(std::int32_t count, int workers,
               const std::function<void(std::int32_t, std::int32_t, int)>& body) {
  workers = std::clamp(workers, 1, std::min(std::max(count, 1), kMaxWorkers));
  auto sliceBegin = [&](int w) {
    return static_cast<std::int32_t>(std::int64_t{count} * w / workers);
  };
  // Fixed arrays: nothing here allocates, so no thread is left unjoined.
  std::array<std::exception_ptr, kMaxWorkers> errors;
  auto guarded = [&](int w) {
    try {
      body(sliceBegin(w), sliceBegin(w + 1), w);
    } catch (...) {
      errors[static_cast<std::size_t>(w)] = std::current_exception();
    }
  };
  std::array<std::thread, kMaxWorkers> threads;
  for (int w = 1; w < workers; ++w) {
    try {
      threads[static_cast<std::size_t>(w)] = std::thread(guarded, w);
    } catch (...) {
      // Not started: the slice runs on this thread below.
    }
  }
  guarded(0);
  for (int w = 1; w < workers; ++w)
    if (!threads[static_cast<std::size_t>(w)].joinable()) guarded(w);
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace pinchpic
