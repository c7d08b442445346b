// Splitting a pass over the available cores.
#pragma once

#include <cstdint>
#include <functional>

namespace pinchpic {

// Number of workers worth starting for a job of about `work` multiply-adds:
// 1 for small jobs (thread start-up would dominate), else the core count.
int WorkerCountFor(std::int64_t work);

// Calls body(begin, end, worker) for `workers` contiguous slices of [0, count),
// worker 0 on the calling thread, the others on their own threads, and waits
// for all of them. A thread that cannot be started has its slice run on the
// calling thread instead. If any slice throws, the first exception (by worker)
// is rethrown once every slice has ended.
void RunSlices(std::int32_t count, int workers,
               const std::function<void(std::int32_t, std::int32_t, int)>& body);

}  // namespace pinchpic
