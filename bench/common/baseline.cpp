/*
 * Times a piece of work as the median of several runs after a warm-up, and builds the reference
 * speeds on that: cat reading a file, and a sum of floats on the shared pool. The file timings
 * hand median() a lambda that starts cat and collects failures in a flag, so one failed run, even
 * the warm-up, turns the whole result into -1. The sum goes block by block through chunkSum, which
 * picks the AVX2 or the plain loop for the processor.
 */
#include "baseline.h"

#include "parallel/parallelfor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bench {

double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(const std::function<void()>& work, int runs) {
    work();
    std::vector<double> t;
    // At least one run is timed, so t is never empty below.
    for (int i = 0; i < std::max(runs, 1); ++i)
        t.push_back(seconds(work));
    std::sort(t.begin(), t.end());
    // Five runs give t[2]; four would give the mean of t[1] and t[2].
    return t.size() % 2 ? t[t.size() / 2] : 0.5 * (t[t.size() / 2 - 1] + t[t.size() / 2]);
}

namespace {

// cat's exit status, its output to /dev/null.
int runCat(const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // the descriptor only: the parent's buffered output stays the parent's
        const int null = open("/dev/null", O_WRONLY);
        // _exit skips the exit handlers and buffers copied from the parent. Status 127 counts as a
        // failure, as any non-zero status does.
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double portableSum(const float* v, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += v[i];
    return s;
}

#if defined(__x86_64__)
// Compiled for AVX2 whatever the build flags, so the processor must be checked before the call, as
// chunkSum does.
__attribute__((target("avx2"))) double avx2Sum(const float* v, size_t n) {
    // Four independent sums let additions overlap instead of each waiting for the one before.
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a = _mm256_add_ps(a, _mm256_loadu_ps(v + i));
        b = _mm256_add_ps(b, _mm256_loadu_ps(v + i + 8));
        c = _mm256_add_ps(c, _mm256_loadu_ps(v + i + 16));
        d = _mm256_add_ps(d, _mm256_loadu_ps(v + i + 24));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
    double s = 0;
    for (float x : lanes)
        s += x;
    // The last n % 32 values: for n = 70 the loop takes 64 and the plain sum 6.
    return s + portableSum(v + i, n - i);
}
#endif

double chunkSum(const float* v, size_t n) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return avx2Sum(v, n);
#endif
    return portableSum(v, n);
}

} // namespace

double readFileSeconds(const std::string& path) {
    bool failed = false;
    const double t = median([&] { failed |= runCat(path) != 0; });
    return failed ? -1 : t;
}

double readFileThroughPipeSeconds(const std::string& path) {
    bool failed = false;
    const double t = median([&] {
        int fds[2];
        if (pipe(fds) != 0) {
            failed = true;
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
            execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // While the parent holds the write end, read() would never report the end of the data.
        // After a failed fork this leaves no writer, so the loop ends at once and pid < 0 marks
        // the failure.
        close(fds[1]);
        std::vector<char> buffer(size_t(1) << 20);
        while (read(fds[0], buffer.data(), buffer.size()) > 0) {
        }
        close(fds[0]);
        // Waiting comes after draining: cat would block on a full pipe and never exit.
        int status = 0;
        failed |= pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
                  WEXITSTATUS(status) != 0;
    });
    return failed ? -1 : t;
}

double vectorSum(const float* values, size_t n) {
    std::mutex m;
    double total = 0;
    par::parallelFor(0, int64_t(n), int64_t(1) << 20, [&](int64_t b, int64_t e) {
        const double s = chunkSum(values + b, size_t(e - b));
        // Taken once per block, after its sum is done, so threads hardly wait for each other.
        std::lock_guard<std::mutex> lock(m);
        total += s;
    });
    return total;
}

double vectorReadPassSeconds(const float* values, size_t n) {
    // Writing to a volatile keeps each sum from being optimised away.
    volatile double sink = 0;
    return median([&] { sink = sink + vectorSum(values, n); });
}

double fileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

} // namespace bench
