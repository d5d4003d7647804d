#pragma once

#include <QObject>
#include <functional>

namespace Pravio {

// Turns any number of change notices into one call per event-loop turn: the first request of a
// turn queues the call, later ones before it runs join it. What the call reads is the state at
// the time it runs, after everything of that turn has changed. Main thread only; a call still
// queued when the coalescer goes is dropped.
class ChangeCoalescer final : public QObject {
public:
    explicit ChangeCoalescer(std::function<void()> call);

    void request();
    bool pending() const { return pending_; }

private:
    void run();

    std::function<void()> call_;
    bool pending_ = false;
};

}  // namespace Pravio
