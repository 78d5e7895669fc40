// The kernel's memory counters of this process, for the benchmarks' peak figures.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

// A "/proc/self/status" field in kB ("VmRSS:", "VmHWM:"); 0 when missing.
inline long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// Starts the high-water mark VmHWM afresh at the current resident size.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
