// Prints the baseline "reading the file" of the given files as JSON, for the benchmark scripts:
// {"FILE": {"cat": seconds, "cat_pipe": seconds}, ...} (cat to /dev/null, and cat read through a
// pipe). Exit status 1 when a file cannot be read.
#include "baseline.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_baseline FILE...\n");
        return 2;
    }
    int status = 0;
    std::vector<double> cat, pipe;
    for (int i = 1; i < argc; ++i) {
        cat.push_back(bench::readFileSeconds(argv[i]));
        pipe.push_back(bench::readFileThroughPipeSeconds(argv[i]));
        if (cat.back() < 0 || pipe.back() < 0) status = 1;
    }
    std::printf("{");
    for (int i = 1; i < argc; ++i)
        std::printf("%s\"%s\": {\"cat\": %.6f, \"cat_pipe\": %.6f}", i > 1 ? ", " : "", argv[i],
                    cat[size_t(i - 1)], pipe[size_t(i - 1)]);
    std::printf("}\n");
    return status;
}
