#include "host/encode/EncoderBudget.h"

#include <algorithm>

#include "shared/base/BlockingCall.h"

namespace Pravio {

bool EncoderBudget::acquire(std::chrono::milliseconds patience) {
    if (patience > std::chrono::milliseconds::zero()) {
        PRAVIO_BLOCKING_CALL("waiting for an encoder place");
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    if (!acquireHere(until)) {
        return false;
    }
    if (shared_ && !shared_->acquireHere(until)) {
        releaseHere();
        return false;
    }
    return true;
}

bool EncoderBudget::tryAcquire() {
    return acquire(std::chrono::milliseconds::zero());
}

void EncoderBudget::release() {
    releaseHere();
    if (shared_) {
        shared_->releaseHere();
    }
}

bool EncoderBudget::acquireHere(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_until(lock, until, [&] { return taken_ < places_; })) {
        return false;
    }
    ++taken_;
    mostTaken_ = std::max(mostTaken_, taken_);
    return true;
}

void EncoderBudget::releaseHere() {
    {
        std::lock_guard lock(mutex_);
        taken_ = std::max(taken_ - 1, 0);
    }
    released_.notify_all();
}

int EncoderBudget::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

int EncoderBudget::mostTaken() const {
    std::lock_guard lock(mutex_);
    return mostTaken_;
}

}  // namespace Pravio
