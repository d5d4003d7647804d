/*
 * Keeps the display hold, the lock state and the activity limit on the main queue and passes each
 * request to the power services. ask lines a call up, next runs the front one on the calls queue,
 * and the function it returns is posted back to the main queue, where it updates the state before
 * the next call starts. Without both queues, ask runs the call and its answer on the spot. Two
 * flags keep at most one hold or release and one lock query unanswered at a time.
 */
#include "host/control/DisplayWake.h"

#include <chrono>
#include <string>
#include <utility>

#include "shared/base/Log.h"

namespace Pravio {
namespace {

// Where the desktop has no power services: every request is refused, the screen never locked.
class NoPower final : public DisplayPower {
public:
    int holdDisplay(std::string_view) override { return -1; }
    void releaseDisplay() override {}
    bool isScreenLocked() override { return false; }
    int declareUserActivity(std::string_view) override { return -1; }
};

}  // namespace

DisplayWake::DisplayWake(std::shared_ptr<DisplayPower> power, Environment environment)
    : power_(power ? std::move(power) : std::make_shared<NoPower>()), environment_(std::move(environment)) {
    if (!environment_.now) {
        environment_.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!environment_.log) {
        environment_.log = [](std::string_view line) { log(line); };
    }
    // One queue without the other is no use, so both are dropped; the other methods then need to
    // test `calls` only.
    if (!environment_.main || !environment_.calls) {
        environment_.main.reset();
        environment_.calls.reset();
    } else {
        // Known before the first stream needs it.
        isScreenLocked();
    }
}

DisplayWake::~DisplayWake() {
    // The power's last reference may close its bus connections, which waits for the bus.
    if (environment_.calls) {
        // The body is empty: the capture alone carries this reference to the calls queue. Calls
        // already posted hold references of their own.
        environment_.calls->post([power = std::move(power_)] {});
    }
}

void DisplayWake::ask(Call call) {
    if (!environment_.calls) {
        // Runs the call and at once the answer it returns, so the state is up to date when ask
        // returns and isScreenLocked gives a fresh value.
        call (*power_)(*this);
        return;
    }
    waiting_.push_back(std::move(call));
    if (!calling_) {
        next();
    }
}

void DisplayWake::next() {
    if (waiting_.empty()) {
        calling_ = false;
        return;
    }
    calling_ = true;
    environment_.calls->post([power = power_, call = std::move(waiting_.front()), main = environment_.main,
                              alive = std::weak_ptr<bool>(alive_), self = this] {
        // Runs off the main queue, perhaps after this object is gone, so a call gets only the
        // power and must not touch DisplayWake.
        auto answer = call(*power);
        main->post([alive, self, answer = std::move(answer)] {
            if (!alive.expired()) {
                // Runs while calling_ is still true, so a request made by the answer joins the end
                // of the line instead of starting a second call.
                answer(*self);
                self->next();
            }
        });
    });
    waiting_.pop_front();
}

void DisplayWake::keepDisplayAwake(bool on) {
    holdWanted_ = on;
    // One under way settles what was asked for since when it answers.
    if (holdAsking_ || on == displayHeld_) {
        return;
    }
    holdAsking_ = true;
    if (on) {
        ask([](DisplayPower& power) {
            const int code = power.holdDisplay(assertionName);
            return [code](DisplayWake& wake) { wake.holdAnswered(true, code); };
        });
    } else {
        ask([](DisplayPower& power) {
            power.releaseDisplay();
            return [](DisplayWake& wake) { wake.holdAnswered(false, 0); };
        });
    }
}

void DisplayWake::holdAnswered(bool on, int code) {
    // Cleared first, or the keepDisplayAwake below would return without asking.
    holdAsking_ = false;
    if (on) {
        displayHeld_ = code == 0;
        environment_.log(std::string("Display kept on while watched: ") +
                         (displayHeld_ ? std::string("yes") : "refused (" + std::to_string(code) + ")"));
    } else {
        displayHeld_ = false;
        environment_.log("Display may sleep again");
    }
    // A refused hold is tried again by the next request, not by its own answer.
    if (holdWanted_ != on) {
        // With on and then off before the answer, a granted hold finds holdWanted_ false and asks
        // for the release. Had on been asked once more meanwhile, the two would agree and nothing
        // would be sent.
        keepDisplayAwake(holdWanted_);
    }
}

bool DisplayWake::isScreenLocked() {
    if (!lockAsking_) {
        lockAsking_ = true;
        ask([](DisplayPower& power) {
            const bool locked = power.isScreenLocked();
            return [locked](DisplayWake& wake) { wake.lockAnswered(locked); };
        });
    }
    // With a calls queue this is false until the first answer arrives.
    return screenLocked_;
}

void DisplayWake::lockAnswered(bool locked) {
    lockAsking_ = false;
    screenLocked_ = locked;
}

void DisplayWake::declareUserActivity() {
    const double now = environment_.now();
    // The flag lets the first call through even when the clock reads less than half a second. The
    // time is noted before the answer, so a refused declaration holds back the next one too.
    if (declaredBefore_ && now - lastUserActivity_ <= activityInterval) {
        return;
    }
    declaredBefore_ = true;
    lastUserActivity_ = now;
    ask([](DisplayPower& power) {
        const int code = power.declareUserActivity(activityName);
        return [code](DisplayWake& wake) { wake.activityAnswered(code); };
    });
}

void DisplayWake::activityAnswered(int code) {
    if (code != 0) {
        environment_.log("Wake: user activity refused (" + std::to_string(code) + ")");
    }
}

}  // namespace Pravio
