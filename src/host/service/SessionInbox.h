#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shared/base/Executor.h"

namespace Pravio {

// What one session hands the main queue, run in order a bounded share at a time: a turn of the
// main queue runs at most tasksPerTurn of the session's tasks, and no more once timePerTurn has
// passed, then the session waits behind whatever else is queued there. So a device that sends
// thousands of requests at once costs every other session at most one such share before each of
// its own turns. Past maxWaiting tasks the owner stops reading its peer (onRoom says when to read
// again), so what waits here stays bounded too.
//
// Threads: post from any thread; the tasks and onRoom run on the main queue.
class SessionInbox : public std::enable_shared_from_this<SessionInbox> {
public:
    using Task = std::function<void()>;

    static constexpr std::size_t tasksPerTurn = 16;
    static constexpr std::chrono::milliseconds timePerTurn{2};
    static constexpr std::size_t maxWaiting = 256;

    static std::shared_ptr<SessionInbox> make(std::shared_ptr<Executor> main);

    // Queues `task`; true while what waits is within maxWaiting.
    bool post(Task task);
    // Called on the main queue once what waits, having passed maxWaiting, is down to half of it.
    void setOnRoom(std::function<void()> onRoom);

private:
    struct Passkey {};

public:
    SessionInbox(Passkey, std::shared_ptr<Executor> main) : main_(std::move(main)) {}

private:
    void turn();

    const std::shared_ptr<Executor> main_;
    std::mutex mutex_;  // guards everything below
    std::deque<Task> tasks_;
    bool scheduled_ = false;  // a turn is queued on the main queue
    bool overfull_ = false;   // passed maxWaiting, and onRoom not yet called
    std::function<void()> onRoom_;
};

}  // namespace Pravio
