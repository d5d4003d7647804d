#pragma once

#include <memory>

#include "shared/base/Executor.h"

class QObject;

namespace Pravio {

// The program's main queue: tasks run on the Qt event loop's thread, in the order they were
// posted, between the loop's other events. Made on the main thread once the application object
// exists; it must outlive everyone who posts to it (the program keeps it to the end).
class QtMainQueue final : public Executor {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    // Any thread.
    void post(Task task) override;
    CancelHandle postAfter(Clock::duration delay, Task task) override;
    Clock::time_point now() const override { return Clock::now(); }
    bool isCurrent() const override;

private:
    // Lives on the main thread; queued calls and timers are delivered through it.
    std::unique_ptr<QObject> context_;
};

}  // namespace Pravio
