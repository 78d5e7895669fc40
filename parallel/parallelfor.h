// One shared pool of threads for the data-parallel loops of the computing cores: chunked ranges,
// cancel and progress. Bodies never make threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace par {

// Cancel and progress of one loop, shared by the caller, the workers and whoever watches (a
// panel polls done() from a timer; the command line prints it).
class Control {
public:
    void cancel() { stop.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return stop.load(std::memory_order_relaxed); }
    // Items finished so far and in all, counted in the loop's own items.
    int64_t done() const { return doneItems.load(std::memory_order_relaxed); }
    int64_t total() const { return totalItems.load(std::memory_order_relaxed); }
    // Called after every finished chunk, on the thread that ran it: keep it short and
    // thread-safe (may be empty).
    std::function<void(int64_t done, int64_t total)> progress;

    // For loops that run in several stages: the counters are reset by each parallelFor call
    // unless keepCounts is set, in which case the caller sets the total and items add up.
    bool keepCounts = false;
    std::atomic<int64_t> doneItems{0};
    std::atomic<int64_t> totalItems{0};

private:
    std::atomic<bool> stop{false};
};

// Threads a loop may use: the pool's workers plus the calling thread. Default: the processors
// the process may run on (its affinity: taskset, a batch job's cpuset). setThreadCount(n < 1)
// restores the default; it waits for running loops to end.
int threadCount();
void setThreadCount(int n);

// Runs body(b, e) over [begin, end) cut into chunks of `grain` items (grain < 1: a size chosen
// from the range and the thread count), on the pool and the calling thread together, and
// returns when every chunk is done. A cancelled loop hands out no further chunks and returns
// false. A call from inside a body runs serially on that thread. The first exception a body
// throws is rethrown here after the other chunks have ended.
bool parallelFor(int64_t begin, int64_t end, int64_t grain,
                 const std::function<void(int64_t b, int64_t e)>& body, Control* ctl = nullptr);

// True on a pool worker thread (and inside any body).
bool inParallelBody();

} // namespace par
