// The peak memory of the running process, for the benchmarks that print it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// The process's own peak resident memory in KiB (VmHWM); 0 when it cannot be read.
inline long ownPeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}
