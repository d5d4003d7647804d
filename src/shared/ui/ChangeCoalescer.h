#pragma once

#include <functional>

namespace Pravio {

// Turns any number of change notices into one call per event-loop turn, and the calls of every
// coalescer into one round per turn: the first request of a turn, from any coalescer, queues the
// round; each coalescer asked before it runs is called once in it, in the order first asked. What
// a call reads is the state at the time it runs, after everything of that turn has changed. A
// request made while the round runs, for a coalescer not waiting in it, joins the next round.
// Main thread only, with a Qt application; a call still waiting when its coalescer goes is dropped.
class ChangeCoalescer final {
public:
    explicit ChangeCoalescer(std::function<void()> call);
    ~ChangeCoalescer();

    ChangeCoalescer(const ChangeCoalescer&) = delete;
    ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

    void request();
    bool pending() const { return pending_; }

private:
    static void runRound();

    std::function<void()> call_;
    bool pending_ = false;
};

}  // namespace Pravio
