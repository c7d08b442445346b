#include "resample/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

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
  workers = std::clamp(workers, 1, std::max(count, 1));
  auto sliceBegin = [&](int w) {
    return static_cast<std::int32_t>(std::int64_t{count} * w / workers);
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  std::vector<int> inlineSlices;
  for (int w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(body, sliceBegin(w), sliceBegin(w + 1), w);
    } catch (const std::system_error&) {
      inlineSlices.push_back(w);
    }
  }
  body(sliceBegin(0), sliceBegin(1), 0);
  for (int w : inlineSlices) body(sliceBegin(w), sliceBegin(w + 1), w);
  for (std::thread& t : threads) t.join();
}

}  // namespace pinchpic
