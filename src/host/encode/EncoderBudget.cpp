#include "host/encode/EncoderBudget.h"

#include <algorithm>

namespace Pravio {

bool EncoderBudget::acquire(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_for(lock, patience, [&] { return taken_ < places_; })) {
        return false;
    }
    ++taken_;
    mostTaken_ = std::max(mostTaken_, taken_);
    return true;
}

void EncoderBudget::release() {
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
