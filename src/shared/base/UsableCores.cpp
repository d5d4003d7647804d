/*
 * Counts the CPUs in the calling thread's affinity mask, or takes the hardware's thread count when
 * the mask can't be read.
 */
#include "shared/base/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace Pravio {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(CPU_COUNT(&set), 1);
    }
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace Pravio
