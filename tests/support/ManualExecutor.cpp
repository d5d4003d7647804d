#include "support/ManualExecutor.h"

namespace Pravio::Testing {

void ManualExecutor::post(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
}

CancelHandle ManualExecutor::postAfter(Clock::duration delay, Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    timed_.emplace(now_ + delay, Timed{std::move(task), cancelled});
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
