#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "host/control/TextFocusProbe.h"
#include "shared/base/Executor.h"
#include "shared/base/RepeatingTimer.h"

namespace Pravio {

// Polls whether the focused element takes text, four times a second, and tells its owner when
// that changes. Lives on the main queue: start, stop, the checks and onChange run there. The probe
// is followed while the watch runs, and each of its changes brings a check at once; a check only
// reads the probe's latest answer, which never waits.
class TextFocusWatch : public std::enable_shared_from_this<TextFocusWatch> {
public:
    static std::shared_ptr<TextFocusWatch> make(Executor& main, std::shared_ptr<TextFocusProbe> probe);
    TextFocusWatch(Executor& main, std::shared_ptr<TextFocusProbe> probe);
    ~TextFocusWatch();

    // Idempotent. Checks once at once, then every 0.25 s.
    void start();
    // The last state told stays.
    void stop();
    bool isRunning() const { return timer_.isRunning(); }

    // The last state told; false at first.
    bool editing() const { return editing_; }

    std::function<void(bool editing)> onChange;

    static constexpr std::chrono::milliseconds interval{250};

private:
    void check();

    Executor& main_;
    std::shared_ptr<TextFocusProbe> probe_;
    RepeatingTimer timer_;
    bool editing_ = false;
};

}  // namespace Pravio
