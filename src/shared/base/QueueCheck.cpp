#include "shared/base/QueueCheck.h"

#include <cstdio>
#include <cstdlib>

namespace Pravio {

void failQueueCheck(const char* queue, const char* file, int line) {
    // Not through the log: its writer runs on a queue of its own and would lose the line.
    std::fprintf(stderr, "%s:%d: called off the queue %s\n", file, line, queue);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Pravio
