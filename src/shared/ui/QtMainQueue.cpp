/*
 * Runs tasks on the thread of context_ by posting them to its event loop. A delayed task takes two
 * steps: post carries it to that thread, where a single-shot timer is started, since a timer needs
 * the event loop of the thread it starts on.
 */
#include "shared/ui/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "shared/base/HangWatch.h"

namespace Pravio {

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    // A queued call is an event posted to the context's thread: thread-safe, and delivered in
    // posting order with the other posted events.
    QMetaObject::invokeMethod(
        context_.get(),
        [task = std::move(task), from = __builtin_return_address(0)] {
            // Lives until the task returns, so the watch covers the whole run.
            const HangWatch::Turn turn("a task of the main queue", from);
            task();
        },
        Qt::QueuedConnection);
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

// The delay counts from when the posted step runs, not from this call. Negative delays count as
// zero, and 1.2 ms becomes 2.
CancelHandle QtMainQueue::postAfter(Clock::duration delay, Task task) {
    // Shared by the handle and both closures, so it outlasts whichever goes first.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Rounded up, so the task never runs before its time.
    const auto milliseconds =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Clock::duration::zero())).count();
    post([context = context_.get(), milliseconds, cancelled, task = std::move(task),
          from = __builtin_return_address(0)]() mutable {
        if (cancelled->load()) {
            return;
        }
        QTimer::singleShot(static_cast<int>(std::min<long long>(milliseconds, 0x7fffffff)), Qt::PreciseTimer,
                           context, [cancelled, task = std::move(task), from] {
                               // Checked again, because the task can be cancelled while the timer
                               // is running.
                               if (!cancelled->load()) {
                                   const HangWatch::Turn turn("a delayed task of the main queue", from);
                                   task();
                               }
                           });
    });
    return CancelHandle(std::move(cancelled), {});
}

}  // namespace Pravio
