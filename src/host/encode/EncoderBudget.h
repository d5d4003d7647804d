#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Pravio {

// The places one client session has for encoders, live and still closing together: a peer that
// opens and closes streams faster than closed encoders are released waits for their release
// instead of piling up encoders (each holds tens to hundreds of megabytes and its threads).
// Safe to use from any thread.
class EncoderBudget {
public:
    explicit EncoderBudget(int places) : places_(places) {}

    // Takes a place, waiting up to `patience` for one to be given back; false when none came.
    bool acquire(std::chrono::milliseconds patience);
    void release();
    // Places taken now.
    int taken() const;
    // The most places ever taken at once.
    int mostTaken() const;

private:
    const int places_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int taken_ = 0;
    int mostTaken_ = 0;
};

}  // namespace Pravio
