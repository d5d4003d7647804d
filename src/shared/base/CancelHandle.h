#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace Pravio {

// Cancels one piece of delayed work. Cancelling on the work's own queue guarantees that it never
// runs; from another thread it may already be running. Copies share the same work.
class CancelHandle {
public:
    CancelHandle() = default;
    CancelHandle(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> onCancel)
        : cancelled_(std::move(cancelled)), onCancel_(std::move(onCancel)) {}

    void cancel() const {
        if (cancelled_ && !cancelled_->exchange(true) && onCancel_) {
            onCancel_();
        }
    }

    bool isCancelled() const { return cancelled_ && cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::function<void()> onCancel_;
};

}  // namespace Pravio
