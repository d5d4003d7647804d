#pragma once

#include <fstream>
#include <string>

namespace Pravio::Bench {

// This process's resident memory in KiB, as /proc/self/status reports it (0 if it cannot be read).
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

}  // namespace Pravio::Bench
