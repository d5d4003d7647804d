#pragma once

#include <functional>
#include <memory>

#include "shared/base/Executor.h"

namespace Pravio {

// Runs a tick every interval on one serial queue, for as long as it runs and its owner lives.
// The owner is held weakly: once it is gone the timer stops without running the tick, so a timer
// kept as the owner's member never keeps it alive nor touches it after its end.
// Start, stop, the ticks and the destructor all run on the queue.
class RepeatingTimer {
public:
    using Clock = Executor::Clock;

    RepeatingTimer(Executor& queue, Clock::duration interval);
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // The first tick comes one interval from now. The next one is scheduled before a tick runs, so
    // a slow tick doesn't stretch the period and a tick may stop the timer. Does nothing while
    // running (stop first to start over).
    template <class T, class F>
    void start(const std::shared_ptr<T>& owner, F tick) {
        // The tick runs only while `begin`'s lock of the owner holds it, so the raw pointer is live.
        begin(owner, [raw = owner.get(), tick = std::move(tick)]() mutable { tick(*raw); });
    }
    // A tick already due no longer runs.
    void stop();
    bool isRunning() const;

    Clock::duration interval() const;
    // Takes effect from the next tick that is scheduled.
    void setInterval(Clock::duration interval);

private:
    struct State;

    void begin(std::weak_ptr<const void> owner, std::function<void()> tick);
    static void schedule(const std::shared_ptr<State>& state);

    // Shared with the queued work, which may outlive this object.
    std::shared_ptr<State> state_;
};

}  // namespace Pravio
