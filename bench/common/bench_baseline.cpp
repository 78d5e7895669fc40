// Prints the baseline "reading the file" of the given files as JSON, for the benchmark scripts:
// {"FILE": seconds, ...}. Exit status 1 when a file cannot be read.
#include "baseline.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_baseline FILE...\n");
        return 2;
    }
    int status = 0;
    std::printf("{");
    for (int i = 1; i < argc; ++i) {
        const double t = bench::readFileSeconds(argv[i]);
        if (t < 0) status = 1;
        std::printf("%s\"%s\": %.6f", i > 1 ? ", " : "", argv[i], t);
    }
    std::printf("}\n");
    return status;
}
