#include "shared/base/RepeatingTimer.h"

#include <cstdint>

#include "shared/base/QueueCheck.h"

namespace Pravio {

struct RepeatingTimer::State {
    Executor& queue;
    Clock::duration interval;
    bool running = false;
    // Ties each queued tick to the start that scheduled it, so one from before a stop never runs.
    std::uint64_t run = 0;
    CancelHandle pending{};
    std::weak_ptr<const void> owner{};
    std::function<void()> tick{};
};

RepeatingTimer::RepeatingTimer(Executor& queue, Clock::duration interval)
    : state_(std::make_shared<State>(State{.queue = queue, .interval = interval})) {}

RepeatingTimer::~RepeatingTimer() {
    stop();
}

void RepeatingTimer::begin(std::weak_ptr<const void> owner, std::function<void()> tick) {
    PRAVIO_DCHECK_ON(state_->queue);
    if (state_->running) {
        return;
    }
    state_->running = true;
    state_->run += 1;
    state_->owner = std::move(owner);
    state_->tick = std::move(tick);
    schedule(state_);
}

void RepeatingTimer::stop() {
    State& state = *state_;
    PRAVIO_DCHECK_ON(state.queue);
    state.pending.cancel();
    state.pending = {};
    state.running = false;
    state.run += 1;
    // The tick may hold things of the owner's; let them go with the run.
    state.tick = nullptr;
    state.owner.reset();
}

bool RepeatingTimer::isRunning() const {
    return state_->running;
}

RepeatingTimer::Clock::duration RepeatingTimer::interval() const {
    return state_->interval;
}

void RepeatingTimer::setInterval(Clock::duration interval) {
    state_->interval = interval;
}

void RepeatingTimer::schedule(const std::shared_ptr<State>& state) {
    const std::uint64_t run = state->run;
    state->pending = state->queue.postAfter(state->interval, [weak = std::weak_ptr<State>(state), run] {
        const auto state = weak.lock();
        if (!state || !state->running || state->run != run) {
            return;
        }
        const auto owner = state->owner.lock();
        if (!owner) {
            state->running = false;
            state->tick = nullptr;
            return;
        }
        schedule(state);
        // A copy: the tick may stop or restart the timer, which replaces the stored one.
        const auto tick = state->tick;
        tick();
    });
}

}  // namespace Pravio
