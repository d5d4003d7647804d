#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "host/control/DisplayPower.h"

namespace Pravio {

// keepDisplayAwake, isScreenLocked and declareUserActivity over the desktop's power services, with
// the state that makes repeated calls cheap: the display hold is taken once, user activity is
// declared at most every half second. Main queue only.
class DisplayWake {
public:
    struct Environment {
        std::function<double()> now;                // seconds, never going back; a steady clock
        std::function<void(std::string_view)> log;  // Pravio::log
    };

    explicit DisplayWake(std::shared_ptr<DisplayPower> power, Environment environment = {});

    void keepDisplayAwake(bool on);
    bool isScreenLocked();
    void declareUserActivity();

    bool displayHeld() const { return displayHeld_; }

    static constexpr std::string_view assertionName = "Another device is showing this computer's screen";
    static constexpr std::string_view activityName = "Pravio viewer";
    static constexpr double activityInterval = 0.5;

private:
    std::shared_ptr<DisplayPower> power_;
    Environment environment_;
    bool displayHeld_ = false;
    bool declaredBefore_ = false;  // lastUserActivity starts in the distant past
    double lastUserActivity_ = 0;
};

}  // namespace Pravio
