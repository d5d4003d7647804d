/*
 * Holds ready tasks in a queue and delayed ones in a map sorted by due time, against a clock that
 * only advance moves. runPending empties the ready queue, and advance alternates between that and
 * the next delayed task due. Tasks run with the mutex released, so they can post more work or read
 * the clock without a deadlock.
 */
#include "support/ManualExecutor.h"

#include "shared/base/HangWatch.h"

namespace Pravio::Testing {

namespace {

// A test that watches its thread for hangs (the viewer's, on a real X server) counts each task as
// one of the main queue's turns.
Executor::Task asTurn(Executor::Task task, const char* what, const void* from) {
    return [task = std::move(task), what, from] {
        const HangWatch::Turn turn(what, from);
        task();
    };
}

}  // namespace

void ManualExecutor::post(Task task) {
    // The return address is taken here, not in asTurn, so that it points at the caller of post.
    auto turn = asTurn(std::move(task), "a task of the main queue", __builtin_return_address(0));
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(turn));
}

CancelHandle ManualExecutor::postAfter(Clock::duration delay, Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto turn = asTurn(std::move(task), "a delayed task of the main queue", __builtin_return_address(0));
    std::lock_guard lock(mutex_);
    // Tasks with the same due time keep the order they were posted in. The cancel flag is shared
    // with the handle, and a cancelled entry stays in the map, counted by pendingCount, until its
    // time comes.
    timed_.emplace(now_ + delay, Timed{std::move(turn), cancelled});
    return CancelHandle(cancelled, {});
}

Executor::Clock::time_point ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualExecutor::runPending() {
    int count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) {
                return count;
            }
            task = std::move(ready_.front());
            ready_.pop_front();
        }
        task();
        ++count;
    }
}

void ManualExecutor::advance(Clock::duration by) {
    Clock::time_point end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + by;
    }
    runPending();
    for (;;) {
        Timed next;
        {
            std::lock_guard lock(mutex_);
            if (timed_.empty() || timed_.begin()->first > end) {
                now_ = end;
                break;
            }
            // The clock stands at the task's due time while it runs. In advance(100ms), a task due
            // at 40 that posts another with a delay of 50 gets it run at 90; with a delay of 70 it
            // would be due at 110 and stay.
            now_ = timed_.begin()->first;
            next = std::move(timed_.begin()->second);
            timed_.erase(timed_.begin());
        }
        if (!next.cancelled->load()) {
            next.task();
        }
        runPending();
    }
    runPending();
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + timed_.size();
}

}  // namespace Pravio::Testing
