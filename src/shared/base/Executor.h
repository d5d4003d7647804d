#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shared/base/CancelHandle.h"

namespace Pravio {

// A queue of work. The main queue and every SerialQueue run tasks one at a time, in the order they
// were posted; only the global queue (globalQueue()) runs them side by side.
// The program's main queue posts to the Qt event loop; tests use ManualExecutor with a fake clock.
class Executor {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    virtual ~Executor() = default;

    // May be called from any thread.
    virtual void post(Task task) = 0;
    virtual CancelHandle postAfter(Clock::duration delay, Task task) = 0;
    virtual Clock::time_point now() const = 0;
    // Whether the calling thread is running this queue's tasks: its own thread, or for the global
    // queue any of the pool's threads. Behind PRAVIO_DCHECK_ON, which checks the queue rules.
    virtual bool isCurrent() const = 0;
};

// Wraps `work` so it runs only while `owner` is alive; queued work never keeps its owner alive.
template <class T, class F>
auto weakly(const std::shared_ptr<T>& owner, F work) {
    return [weak = std::weak_ptr<T>(owner), work = std::move(work)](auto&&... args) mutable {
        if (auto strong = weak.lock()) {
            work(*strong, std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace Pravio
