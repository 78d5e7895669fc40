/*
 * Cuts an index range into chunks that the calling thread and a shared pool of workers claim one
 * by one. parallelFor builds a Job on its own stack and gives it to Pool::run, which queues it,
 * wakes the workers and joins in through runChunks, the routine the workers use as well. The
 * pool's mutex guards the queue and the jobs' counters, while bodies run without it. Nested,
 * single-threaded or one-chunk loops bypass the queue and run in order on the caller.
 */
#include "parallel/parallelfor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace par {
namespace {

// Tells parallelFor that this thread is already inside a loop, so a nested call does not queue
// another job.
thread_local bool tlInBody = false;

// Lives on the stack of the thread that called parallelFor, so run must not return while a worker
// can still reach it.
struct Job {
    int64_t begin = 0, end = 0, grain = 1, chunks = 0;
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    Control* ctl = nullptr;
    int64_t next = 0;         // next chunk to hand out (guarded by the pool's lock)
    int64_t finished = 0;     // chunks ended (guarded by the pool's lock)
    std::exception_ptr error; // first failure (guarded by the pool's lock)
    std::condition_variable allDone;

    bool stopped() const { return ctl && ctl->cancelled(); }
};

class Pool {
public:
    ~Pool() { resize(0); }

    int threads() {
        std::lock_guard<std::mutex> lock(m);
        return int(workers.size()) + 1;
    }

    void resize(int total) {
        std::unique_lock<std::mutex> lock(m);
        // Waits for the queue to empty. A body running through the pool must not get here: its own
        // job stays queued until it returns, so the wait would not end.
        idleJobs.wait(lock, [this] { return jobs.empty(); });
        quit = true;
        wake.notify_all();
        std::vector<std::thread> old;
        old.swap(workers);
        // Workers need the lock to see quit and leave, so joining them while holding it would
        // deadlock. A job queued in this gap is still completed by its own caller.
        lock.unlock();
        for (auto& t : old)
            t.join();
        lock.lock();
        quit = false;
        // Counts from 1 because the calling thread is one of the total: 8 threads mean 7 workers,
        // and a total of 0 or 1 means none.
        for (int i = 1; i < total; ++i)
            workers.emplace_back([this] { work(); });
    }

    void run(Job& job) {
        int64_t first;
        {
            std::lock_guard<std::mutex> lock(m);
            jobs.push_back(&job);
            // Claimed in the same locked step that queues the job, so the caller has chunk 0
            // before a worker can look.
            first = job.next++;
        }
        wake.notify_all();
        runChunks(job, first);
        // When the caller finds nothing left to claim, workers may still be busy with their last
        // chunks and with the job itself.
        std::unique_lock<std::mutex> lock(m);
        // chunks nobody took because the loop was cancelled count as ended
        job.allDone.wait(lock, [&] { return job.finished == job.chunks; });
        jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
        if (jobs.empty()) idleJobs.notify_all();
    }

private:
    void work() {
        tlInBody = true;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            Job* job = nullptr;
            // The earliest queued job with unclaimed chunks is served first. The lock is held from
            // this test to the claim below, so the chunk found cannot be taken by another thread.
            wake.wait(lock, [&] {
                if (quit) return true;
                for (Job* j : jobs)
                    if (j->next < j->chunks) {
                        job = j;
                        return true;
                    }
                return false;
            });
            if (quit) return;
            const int64_t c = job->next++;
            lock.unlock();
            runChunks(*job, c);
            lock.lock();
        }
    }

    // Runs chunk c of the job and goes on with the next one it claims. Chunks are claimed and
    // counted under the lock, so a job is never touched after its last chunk is counted (its
    // owner may destroy it then).
    void runChunks(Job& job, int64_t c) {
        const bool wasInBody = tlInBody;
        tlInBody = true;
        // Copied because the loop condition is tested after the lock is released, when the job may
        // already be gone.
        const int64_t chunks = job.chunks;
        while (c < chunks) {
            std::exception_ptr err;
            // A cancelled chunk skips the body but is still counted below; otherwise the owner
            // would wait for ever.
            if (!job.stopped()) {
                // With begin 0, end 10 and grain 4, chunk 2 starts at 8 and is cut off at 10.
                const int64_t b = job.begin + c * job.grain;
                const int64_t e = std::min(job.end, b + job.grain);
                try {
                    (*job.body)(b, e);
                } catch (...) {
                    err = std::current_exception();
                }
                if (job.ctl) {
                    // fetch_add returns the old value, so the chunk's size is added again to
                    // report a count that includes it.
                    const int64_t d =
                        job.ctl->doneItems.fetch_add(e - b, std::memory_order_relaxed) + (e - b);
                    if (job.ctl->progress) job.ctl->progress(d, job.ctl->total());
                }
            }
            std::lock_guard<std::mutex> lock(m);
            if (err && !job.error) job.error = err;
            // A failure cancels the rest through the Control. Without one, the remaining chunks
            // still run.
            if (err && job.ctl) job.ctl->cancel();
            // Notified under the lock, so the owner cannot wake and destroy the condition variable
            // during the call.
            if (++job.finished == job.chunks) job.allDone.notify_all();
            c = job.next < chunks ? job.next++ : chunks;
        }
        tlInBody = wasInBody;
    }

    std::mutex m;
    std::condition_variable wake;
    std::condition_variable idleJobs;
    std::deque<Job*> jobs;
    std::vector<std::thread> workers;
    bool quit = false;
};

// The processors this process may run on (taskset, a batch job's cpuset), else all of them.
int defaultThreads() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

std::mutex poolMutex;
std::unique_ptr<Pool> thePool;

Pool& pool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!thePool) {
        thePool = std::make_unique<Pool>();
        thePool->resize(defaultThreads());
    }
    return *thePool;
}

} // namespace

int threadCount() {
    return pool().threads();
}

void setThreadCount(int n) {
    pool().resize(n < 1 ? defaultThreads() : n);
}

bool inParallelBody() {
    return tlInBody;
}

bool parallelFor(int64_t begin, int64_t end, int64_t grain,
                 const std::function<void(int64_t, int64_t)>& body, Control* ctl) {
    const int64_t n = end - begin;
    // Done before the early returns, so an empty range reports 0 of 0 instead of the previous
    // loop's counts.
    if (ctl && !ctl->keepCounts) {
        ctl->doneItems.store(0, std::memory_order_relaxed);
        ctl->totalItems.store(std::max<int64_t>(n, 0), std::memory_order_relaxed);
    }
    if (n <= 0) return !(ctl && ctl->cancelled());
    if (ctl && ctl->cancelled()) return false;

    Pool& p = pool();
    const int threads = p.threads();
    // Aims at about eight chunks per thread to even out unequal work: 1000 items on 4 threads give
    // a grain of 31 and 33 chunks.
    if (grain < 1) grain = std::max<int64_t>(1, n / (int64_t(threads) * 8));
    const int64_t chunks = (n + grain - 1) / grain;

    if (tlInBody || threads == 1 || chunks == 1) {
        // nested, or nothing to share: serially on this thread, with the same chunking
        for (int64_t c = 0; c < chunks; ++c) {
            if (ctl && ctl->cancelled()) return false;
            const int64_t b = begin + c * grain;
            const int64_t e = std::min(end, b + grain);
            const bool was = tlInBody;
            tlInBody = true;
            try {
                body(b, e);
            } catch (...) {
                // Restored before rethrowing; left set, it would make later loops on this thread
                // run serially.
                tlInBody = was;
                throw;
            }
            tlInBody = was;
            if (ctl) {
                const int64_t d = ctl->doneItems.fetch_add(e - b) + (e - b);
                if (ctl->progress) ctl->progress(d, ctl->total());
            }
        }
        return !(ctl && ctl->cancelled());
    }

    Job job;
    job.begin = begin;
    job.end = end;
    job.grain = grain;
    job.chunks = chunks;
    job.body = &body;
    job.ctl = ctl;
    p.run(job);
    // Read without the lock, since run returns only after every chunk has been counted.
    if (job.error) std::rethrow_exception(job.error);
    return !(ctl && ctl->cancelled());
}

} // namespace par
