// The baselines of the speed goals, one definition for every benchmark and script:
// - "reading the file": `cat FILE > /dev/null` with the file in the page cache;
// - "a vectorised read pass": an AVX2 sum over all values of a stack, on the shared pool's
//   threads (the ones the analysis uses);
// each the median of 5 timings after one warm-up run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace bench {

// Seconds of one call of `work`.
double seconds(const std::function<void()>& work);
// Median of `runs` timings of `work` after one untimed warm-up.
double median(const std::function<void()>& work, int runs = 5);

// `cat path > /dev/null`, median of 5 after a warm-up that brings the file into the page cache;
// negative when cat fails.
double readFileSeconds(const std::string& path);
// The same with cat's output read through a pipe: the bytes copied out of the page cache, where
// cat to /dev/null may hand them to the kernel without a copy (splice) and so reads far faster
// than any program that uses the values can.
double readFileThroughPipeSeconds(const std::string& path);

// Sum of n floats with AVX2 (a portable loop where the processor has none), split over the
// shared pool; the result keeps the compiler from dropping the pass.
double vectorSum(const float* values, size_t n);
// The vectorised read pass over n floats, median of 5 after a warm-up.
double vectorReadPassSeconds(const float* values, size_t n);

// Total bytes of the files, for throughput figures.
double fileBytes(const std::string& path);

} // namespace bench
