#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shared/base/Executor.h"

namespace Pravio::Testing {

// A main queue for tests: nothing runs until the test says so, and time moves only by advance().
class ManualExecutor final : public Executor {
public:
    void post(Task task) override;
    CancelHandle postAfter(Clock::duration delay, Task task) override;
    Clock::time_point now() const override;
    // The test's own thread, the one that made the queue and runs its tasks.
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Runs queued tasks, including those they post, until none is left. Returns how many ran.
    int runPending();
    // Moves the clock forward, running each delayed task when its time comes, in time order.
    void advance(Clock::duration by);
    std::size_t pendingCount() const;

private:
    struct Timed {
        Task task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    mutable std::mutex mutex_;
    std::deque<Task> ready_;
    std::multimap<Clock::time_point, Timed> timed_;
    Clock::time_point now_{std::chrono::hours(1)};
    const std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace Pravio::Testing
