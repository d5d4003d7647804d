#include "viewing/Redial.h"

namespace Pravio {

Redial::Redial(Found found) : found_(std::move(found)) {}

bool Redial::keepTrying(Executor::Clock::time_point now) {
    if (!until_) {
        until_ = now + period;
    }
    return now < *until_;
}

void Redial::schedule(Executor& main, std::function<void()> tick) {
    tick_.cancel();
    tick_ = main.postAfter(pause, std::move(tick));
}

void Redial::stop() {
    until_.reset();
    tick_.cancel();
    tick_ = {};
}

}  // namespace Pravio
