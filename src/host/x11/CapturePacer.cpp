/*
 * Keeps a count of pictures that may leave, filled by elapsed time and capped at two; call
 * refill() before asking ready() or untilReady(), which don't look at the clock.
 */
#include "host/x11/CapturePacer.h"

#include <algorithm>

namespace Pravio::X11 {
namespace {

constexpr double allowanceDepth = 2;

}  // namespace

void CapturePacer::restart(Clock::time_point now) {
    allowance_ = allowanceDepth;
    refilled_ = now;
}

void CapturePacer::refill(Clock::time_point now, double rate) {
    if (now <= refilled_) {
        return;  // that time was counted already
    }
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    allowance_ = std::min(allowanceDepth, allowance_ + elapsed * rate);
    refilled_ = now;
}

// The rate must be above zero. With an allowance of 0.25 at 30 a second, 0.75 / 30 gives 25 ms.
CapturePacer::Clock::duration CapturePacer::untilReady(double rate) const {
    if (ready()) {
        return Clock::duration::zero();
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((1 - allowance_) / rate));
}

}  // namespace Pravio::X11
