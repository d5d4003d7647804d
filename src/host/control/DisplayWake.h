#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "host/control/DisplayPower.h"
#include "shared/base/Executor.h"

namespace Pravio {

// keepDisplayAwake, isScreenLocked and declareUserActivity over the desktop's power services, with
// the state that makes repeated calls cheap: the display hold is taken once, user activity is
// declared at most every half second. Main queue only.
//
// The desktop's services answer over D-Bus, each within half a second: given a queue for them,
// the calls run there one at a time and their answers come back to the main queue, which never
// waits for them. The hold's log line comes with its answer; the lock state is the one last
// heard, asked again whenever it is read. Without one the calls are made in place.
class DisplayWake {
public:
    struct Environment {
        std::function<double()> now{};                // seconds, never going back; a steady clock
        std::function<void(std::string_view)> log{};  // Pravio::log
        std::shared_ptr<Executor> main{};             // where the answers come back
        std::shared_ptr<Executor> calls{};            // where the power services are asked
    };

    explicit DisplayWake(std::shared_ptr<DisplayPower> power)
        : DisplayWake(std::move(power), Environment{}) {}
    DisplayWake(std::shared_ptr<DisplayPower> power, Environment environment);
    ~DisplayWake();

    void keepDisplayAwake(bool on);
    bool isScreenLocked();
    void declareUserActivity();

    bool displayHeld() const { return displayHeld_; }

    static constexpr std::string_view assertionName = "Another device is showing this computer\u2019s screen";
    static constexpr std::string_view activityName = "Pravio viewer";
    static constexpr double activityInterval = 0.5;

private:
    using Call = std::function<std::function<void(DisplayWake&)>(DisplayPower&)>;

    // Runs `call` on the power's queue after the ones before it; what it returns runs on the main
    // queue with its answer.
    void ask(Call call);
    void next();
    void holdAnswered(bool on, int code);
    void lockAnswered(bool locked);
    void activityAnswered(int code);

    std::shared_ptr<DisplayPower> power_;
    Environment environment_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::deque<Call> waiting_;
    bool calling_ = false;
    bool displayHeld_ = false;
    bool holdWanted_ = false;  // what the newest keepDisplayAwake asked for
    bool holdAsking_ = false;  // whether a hold or release is under way
    bool lockAsking_ = false;
    bool screenLocked_ = false;    // the last answer
    bool declaredBefore_ = false;  // lastUserActivity starts in the distant past
    double lastUserActivity_ = 0;
};

}  // namespace Pravio
