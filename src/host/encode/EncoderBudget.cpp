/*
 * Counts encoder places and their weight under a mutex, and makes callers wait on a condition
 * variable until both fit. An acquire takes this budget's place first and then goes up the chain
 * of shared budgets; a release walks the same chain. Each budget locks only its own counters, so
 * none is held while another waits. A release must pass the weight its acquire used, or the unit
 * count drifts.
 */
#include "host/encode/EncoderBudget.h"

#include <unistd.h>

#include <algorithm>

#include "shared/base/BlockingCall.h"

namespace Pravio {

int EncoderBudget::hostUnits(std::uint64_t memoryBytes) {
    // 32 GiB gives 2 GiB, or 128 units; memory reported as 0 gives the minimum of 64.
    return static_cast<int>(std::clamp<std::uint64_t>(memoryBytes / 16 / unitBytes, 64, 256));
}

std::uint64_t EncoderBudget::physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}

bool EncoderBudget::acquire(std::chrono::milliseconds patience, int weight) {
    if (patience > std::chrono::milliseconds::zero()) {
        PRAVIO_BLOCKING_CALL("waiting for an encoder place");
    }
    return acquireUntil(std::chrono::steady_clock::now() + patience, weight);
}

bool EncoderBudget::tryAcquire(int weight) {
    return acquire(std::chrono::milliseconds::zero(), weight);
}

void EncoderBudget::release(int weight) {
    releaseHere(weight);
    if (shared_) {
        shared_->release(weight);
    }
}

bool EncoderBudget::acquireUntil(std::chrono::steady_clock::time_point until, int weight) {
    if (!acquireHere(until, weight)) {
        return false;
    }
    // The deadline is one point in time, so the levels share the patience. A refusal above gives
    // back the place already taken here.
    if (shared_ && !shared_->acquireUntil(until, weight)) {
        releaseHere(weight);
        return false;
    }
    return true;
}

int EncoderBudget::counted(int weight) const {
    weight = std::max(weight, 1);
    // With a bound of 64, a weight of 100 counts as 64 and a weight of 0 as 1.
    return units_ ? std::min(weight, *units_) : weight;
}

bool EncoderBudget::acquireHere(std::chrono::steady_clock::time_point until, int weight) {
    const int units = counted(weight);
    std::unique_lock lock(mutex_);
    // The condition is tested before the deadline matters, so zero patience still gets a free
    // place.
    if (!released_.wait_until(
            lock, until, [&] { return taken_ < places_ && (!units_ || unitsTaken_ + units <= *units_); })) {
        return false;
    }
    ++taken_;
    unitsTaken_ += units;
    mostTaken_ = std::max(mostTaken_, taken_);
    return true;
}

void EncoderBudget::releaseHere(int weight) {
    const int units = counted(weight);
    {
        std::lock_guard lock(mutex_);
        taken_ = std::max(taken_ - 1, 0);
        unitsTaken_ = std::max(unitsTaken_ - units, 0);
    }
    // Wakes every waiter, since a light encoder may fit where a heavier one still doesn't.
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

int EncoderBudget::unitsTaken() const {
    std::lock_guard lock(mutex_);
    return unitsTaken_;
}

}  // namespace Pravio
