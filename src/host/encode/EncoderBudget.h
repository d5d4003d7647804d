#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Pravio {

// The places one client session has for encoders, live and still closing together: a peer that
// opens and closes streams faster than closed encoders are released waits for their release
// instead of piling up encoders (each holds tens to hundreds of megabytes and its threads). A budget
// may draw on a shared one as well (all sessions of one device key): a place is then taken in both.
// Safe to use from any thread; the main queue never waits for a place (tryAcquire, asked again
// later), since every other device's turn waits behind it.
class EncoderBudget {
public:
    explicit EncoderBudget(int places, std::shared_ptr<EncoderBudget> shared = nullptr)
        : places_(places), shared_(std::move(shared)) {}

    // Takes a place (and one of the shared budget's), waiting up to `patience` in all for them to be
    // given back; false when none came.
    bool acquire(std::chrono::milliseconds patience);
    // Takes a place (and one of the shared budget's) if both are free now.
    bool tryAcquire();
    void release();
    // Places taken now.
    int taken() const;
    // The most places ever taken at once.
    int mostTaken() const;

private:
    bool acquireHere(std::chrono::steady_clock::time_point until);
    void releaseHere();

    const int places_;
    const std::shared_ptr<EncoderBudget> shared_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int taken_ = 0;
    int mostTaken_ = 0;
};

}  // namespace Pravio
