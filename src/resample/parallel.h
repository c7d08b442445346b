// Splitting a pass over the available cores.
#pragma once

#include <cstdint>
#include <functional>

namespace pinchpic {

// Number of workers worth starting for a job of about `work` multiply-adds:
// 1 for small jobs (thread start-up would dominate), else the core count.
int WorkerCountFor(std::int64_t work);

// Calls body(begin, end, worker) over [0, count) in contiguous slices with
// `workers` workers: worker 0 on the calling thread, the others on their own
// threads, and waits for all of them. With slicesPerWorker 1 each worker takes
// one fixed slice; with more, the slices are smaller and handed out in order
// to whichever worker is free, so a worker the system pauses does not hold up
// the others. A worker's calls never overlap, so it may reuse its own scratch
// memory. A thread that cannot be started leaves its share to the others. If
// any call throws, the first exception (by worker) is rethrown once every
// worker has stopped; workers stop taking slices after an exception.
void RunSlices(std::int32_t count, int workers,
               const std::function<void(std::int32_t, std::int32_t, int)>& body,
               int slicesPerWorker = 1);

}  // namespace pinchpic
