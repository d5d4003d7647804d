#include "shared/net/OwnerQueue.h"

namespace Pravio {

void OwnerQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (queue_ == nullptr) {
        return;
    }
    // The task looks again when it runs: the owner may have stopped meanwhile.
    queue_->post([self = shared_from_this(), task = std::move(task)] {
        if (!self->stopped_) {
            task();
        }
    });
}

void OwnerQueue::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_ = nullptr;
}

}  // namespace Pravio
