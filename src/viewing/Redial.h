#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"
#include "viewing/Found.h"

namespace Pravio {

// Where one link dials and for how long it keeps dialing after losing a live session: the found
// host it was made for, the two-minute window counted from the first loss, and the one pending
// redial.
//
// Main thread only.
class Redial {
public:
    static constexpr auto period = std::chrono::seconds(120);
    static constexpr auto pause = std::chrono::milliseconds(1500);

    explicit Redial(Found found);

    Redial(const Redial&) = delete;
    Redial& operator=(const Redial&) = delete;

    const Found& found() const { return found_; }

    // Whether a window is open, and until when.
    bool running() const { return until_.has_value(); }
    const std::optional<Executor::Clock::time_point>& until() const { return until_; }

    // A loss of a live link: opens the window unless one is open (a running one is not extended);
    // whether `now` is still inside it.
    bool keepTrying(Executor::Clock::time_point now);
    // Replaces the pending redial with `tick`, a pause from now.
    void schedule(Executor& main, std::function<void()> tick);
    // The session is back: the window closes; a later loss opens a new one.
    void endWindow() { until_.reset(); }
    // The link closed: the window closes and the pending redial is dropped.
    void stop();

private:
    const Found found_;
    std::optional<Executor::Clock::time_point> until_;
    CancelHandle tick_;
};

}  // namespace Pravio
