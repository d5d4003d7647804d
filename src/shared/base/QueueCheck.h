#pragma once

namespace Pravio {

// Ends the process with a line naming the queue that a call was made off, and where.
[[noreturn]] void failQueueCheck(const char* queue, const char* file, int line);

}  // namespace Pravio

// PRAVIO_DCHECK_ON(queue): the calling thread must be running `queue`'s tasks (any Executor, or
// something that forwards isCurrent()). Our test builds check it; release builds compile it away,
// so the argument must have no side effects.
#if defined(PRAVIO_QUEUE_CHECKS)
#define PRAVIO_DCHECK_ON(queue)                                   \
    do {                                                          \
        if (!(queue).isCurrent()) {                               \
            ::Pravio::failQueueCheck(#queue, __FILE__, __LINE__); \
        }                                                         \
    } while (false)
#else
#define PRAVIO_DCHECK_ON(queue) \
    do {                        \
    } while (false)
#endif
