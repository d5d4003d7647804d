#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "shared/base/Executor.h"

namespace Pravio {

// Where an mDNS object's answers go: its owner's queue, for as long as the owner takes them. The
// object's poll thread runs on for a while after the owner let go (its connection closes on the
// daemon's queue), so each post first looks whether the owner still takes answers, and a task
// that was queued before the owner stopped does nothing when it comes to run.
class OwnerQueue : public std::enable_shared_from_this<OwnerQueue> {
public:
    explicit OwnerQueue(Executor& queue) : queue_(&queue) {}

    // Any thread; held by a shared_ptr, which the queued task keeps.
    void post(std::function<void()> task);
    // From the owner, as it goes: nothing more reaches its queue once this returns, and nothing
    // queued before starts.
    void stop();
    bool stopped() const { return stopped_; }

private:
    std::mutex mutex_;  // guards queue_, which stop() clears
    Executor* queue_;
    std::atomic<bool> stopped_{false};
};

}  // namespace Pravio
