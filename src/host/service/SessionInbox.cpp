/*
 * Runs one session's tasks on the main queue in bounded turns. A post appends to a deque under the
 * lock and queues a turn unless one is pending; the turn pops tasks one by one, runs them outside
 * the lock, and queues itself again when its share is used up.
 */
#include "host/service/SessionInbox.h"

#include <utility>

namespace Pravio {

std::shared_ptr<SessionInbox> SessionInbox::make(std::shared_ptr<Executor> main) {
    return std::make_shared<SessionInbox>(Passkey{}, std::move(main));
}

bool SessionInbox::post(Task task) {
    bool schedule = false;
    bool within = true;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > maxWaiting) {
            overfull_ = true;
            within = false;
        }
        // The flag stays set while a turn re-queues itself, so there is at most one turn at a time
        // and tasks keep their order.
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) {
        main_->post([self = shared_from_this()] { self->turn(); });
    }
    return within;
}

void SessionInbox::setOnRoom(std::function<void()> onRoom) {
    std::lock_guard lock(mutex_);
    onRoom_ = std::move(onRoom);
}

// The time is the machine's, not the queue's: what is bounded is the work done in one turn.
void SessionInbox::turn() {
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t ran = 0;; ++ran) {
        Task task;
        std::function<void()> room;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                scheduled_ = false;
                return;
            }
            if (ran == tasksPerTurn || (ran > 0 && std::chrono::steady_clock::now() - began >= timePerTurn)) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // The 257th waiting task sets overfull_ and the pop that leaves 128 clears it, so
            // reading doesn't stop and start at each task.
            if (overfull_ && tasks_.size() <= maxWaiting / 2) {
                overfull_ = false;
                room = onRoom_;
            }
        }
        if (room) {
            room();
        }
        task();
    }
    // Behind everything else queued meanwhile.
    main_->post([self = shared_from_this()] { self->turn(); });
}

}  // namespace Pravio
