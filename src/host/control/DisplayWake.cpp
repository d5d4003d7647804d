#include "host/control/DisplayWake.h"

#include <chrono>
#include <string>

#include "shared/base/Log.h"

namespace Pravio {

DisplayWake::DisplayWake(std::shared_ptr<DisplayPower> power, Environment environment)
    : power_(std::move(power)), environment_(std::move(environment)) {
    if (!environment_.now) {
        environment_.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!environment_.log) {
        environment_.log = [](std::string_view line) { log(line); };
    }
}

void DisplayWake::keepDisplayAwake(bool on) {
    if (on == displayHeld_) {
        return;
    }
    if (on) {
        const int code = power_ ? power_->holdDisplay(assertionName) : -1;
        displayHeld_ = code == 0;
        environment_.log(std::string("Display kept on while watched: ") +
                         (displayHeld_ ? std::string("yes") : "refused (" + std::to_string(code) + ")"));
    } else {
        if (power_) {
            power_->releaseDisplay();
        }
        displayHeld_ = false;
        environment_.log("Display may sleep again");
    }
}

bool DisplayWake::isScreenLocked() {
    return power_ && power_->isScreenLocked();
}

void DisplayWake::declareUserActivity() {
    const double now = environment_.now();
    if (declaredBefore_ && now - lastUserActivity_ <= activityInterval) {
        return;
    }
    declaredBefore_ = true;
    lastUserActivity_ = now;
    const int code = power_ ? power_->declareUserActivity(activityName) : -1;
    if (code != 0) {
        environment_.log("Wake: user activity refused (" + std::to_string(code) + ")");
    }
}

}  // namespace Pravio
