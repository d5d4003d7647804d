#pragma once

#include "shared/base/Executor.h"

namespace Pravio::X11 {

// The allowance of pictures a capture may take at once, refilled at the rate its consumers ask for:
// a burst of changes after a quiet spell leaves at once, a steady flood leaves at the rate. Rates
// come with each call, as the rate a capture serves may change between looks.
class CapturePacer final {
public:
    using Clock = Executor::Clock;

    // Full again, as at the start of a capture.
    void restart(Clock::time_point now);
    // Counts the time since the last refill; a moment before that adds nothing.
    void refill(Clock::time_point now, double rate);
    bool ready() const { return allowance_ >= 1; }
    // One picture leaves; only when ready.
    void take() { allowance_ -= 1; }
    // How long after the last refill the next picture may leave: zero when ready.
    Clock::duration untilReady(double rate) const;

private:
    double allowance_ = 0;
    Clock::time_point refilled_{};
};

}  // namespace Pravio::X11
