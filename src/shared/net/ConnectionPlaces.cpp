/*
 * Counts the places in use against a limit and parks callbacks until the count falls below it.
 * Each token handed out lowers the count through its deleter, which also wakes the parked
 * callbacks. One mutex guards the count and the list.
 */
#include "shared/net/ConnectionPlaces.h"

#include <utility>

namespace Pravio {

std::shared_ptr<ConnectionPlaces> ConnectionPlaces::make(std::size_t limit) {
    return std::make_shared<ConnectionPlaces>(Passkey{}, limit);
}

ConnectionPlaces::Place ConnectionPlaces::take() {
    {
        std::lock_guard lock(mutex_);
        ++held_;
    }
    // The token holds the places weakly: one outliving its listener gives back nothing.
    return Place(static_cast<void*>(this), [weak = weak_from_this()](void*) {
        if (auto self = weak.lock()) {
            self->giveBack();
        }
    });
}

bool ConnectionPlaces::full() const {
    std::lock_guard lock(mutex_);
    return held_ >= limit;
}

std::size_t ConnectionPlaces::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void ConnectionPlaces::whenFree(std::function<void()> resume) {
    {
        std::lock_guard lock(mutex_);
        if (held_ >= limit) {
            waiting_.push_back(std::move(resume));
            return;
        }
    }
    resume();
}

void ConnectionPlaces::giveBack() {
    std::vector<std::function<void()>> resumed;
    {
        std::lock_guard lock(mutex_);
        --held_;
        if (held_ < limit) {
            // Every waiter is woken, even for a single free place. With limit 2 and 3 held, the
            // first return leaves 2 and wakes nobody; the second leaves 1.
            resumed.swap(waiting_);
        }
    }
    // Called outside the lock, since a callback may take a place or wait again.
    for (auto& resume : resumed) {
        resume();
    }
}

}  // namespace Pravio
