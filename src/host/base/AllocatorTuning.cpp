/*
 * Fixes glibc's mmap threshold at 256 KiB; without glibc the call does nothing.
 */
#include "host/base/AllocatorTuning.h"

#include <malloc.h>

namespace Pravio {

void tuneAllocatorForLargeBuffers() {
#if defined(__GLIBC__)
    constexpr int threshold = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
#endif
}

}  // namespace Pravio
