/*
 * Sizes and runs a sliced parallel loop. WorkerCountFor turns an estimated multiply-add count into
 * a worker count, capped by the core count and kMaxWorkers. RunSlices hands contiguous index
 * slices to worker 0 on the calling thread and to the other workers on their own threads, through
 * one shared atomic counter. Each worker's exception goes into its own slot and is rethrown only
 * after every thread has been joined.
 */
#include "resample/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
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
  // Integer division, so any work below 1 << 20 gives 0 and then 1 worker; 3 << 20 gives 3.
  const std::int64_t byWork = std::max<std::int64_t>(1, work / kMinWorkPerWorker);
  return static_cast<int>(std::min<std::int64_t>(cores, byWork));
}

void RunSlices(std::int32_t count, int workers,
               const std::function<void(std::int32_t, std::int32_t, int)>& body,
               int slicesPerWorker) {
  // Never more workers than indices; a count of 0 still gets one worker.
  workers = std::clamp(workers, 1, std::min(std::max(count, 1), kMaxWorkers));
  const std::int64_t slices = std::clamp<std::int64_t>(
      std::int64_t{workers} * std::max(slicesPerWorker, 1), 1, std::max(count, 1));
  auto sliceBegin = [&](std::int64_t s) {
    // Computed in 64 bits so count * s cannot overflow. For example, count 10 and 4 slices give
    // bounds 0, 2, 5, 7, 10.
    return static_cast<std::int32_t>(std::int64_t{count} * s / slices);
  };
  std::atomic<std::int64_t> nextSlice{0};
  std::atomic<bool> failed{false};
  // Fixed arrays: nothing here allocates, so no thread is left unjoined.
  std::array<std::exception_ptr, kMaxWorkers> errors;
  auto work = [&](int w) {
    try {
      // The atomic increment gives each slice to exactly one worker; failed is checked before
      // every slice.
      for (std::int64_t s = nextSlice++; s < slices && !failed.load(); s = nextSlice++)
        body(sliceBegin(s), sliceBegin(s + 1), w);
    } catch (...) {
      // Each worker writes only its own slot, so no lock is needed.
      errors[static_cast<std::size_t>(w)] = std::current_exception();
      failed.store(true);
    }
  };
  std::array<std::thread, kMaxWorkers> threads;
  for (int w = 1; w < workers; ++w) {
    try {
      threads[static_cast<std::size_t>(w)] = std::thread(work, w);
    } catch (...) {
      // Not started: the running workers take its slices.
    }
  }
  work(0);
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  // Rethrows the first error in worker-index order, not in the order of the failures.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace pinchpic
