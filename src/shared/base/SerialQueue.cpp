#include "shared/base/SerialQueue.h"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shared/base/HangWatch.h"

namespace Pravio {

SerialQueue::SerialQueue(std::string label)
    : state_(std::make_shared<State>(std::move(label))), thread_([state = state_] {
          // Linux limits thread names to 15 characters.
          pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
          state->context.run();
      }) {}

SerialQueue::~SerialQueue() {
    state_->work.reset();
    state_->context.stop();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::post(Task task) {
    // Held until the post returns: the task may be the one that lets the queue go, and its thread
    // may run it and end before asio::post is done with the context.
    const std::shared_ptr<State> state = state_;
    // A queue whose thread is watched for hangs (a test host's main queue) shows where each task
    // came from; on the others the turn costs a thread-local read.
    asio::post(state->context, [task = std::move(task), from = __builtin_return_address(0)] {
        const HangWatch::Turn turn("a posted task", from);
        task();
    });
}

CancelHandle SerialQueue::postAfter(Clock::duration delay, Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(state_->context, delay);
    timer->async_wait([timer, cancelled, task = std::move(task),
                       from = __builtin_return_address(0)](const boost::system::error_code& error) {
        if (!error && !cancelled->load()) {
            const HangWatch::Turn turn("a delayed task", from);
            task();
        }
    });
    // The timer itself is touched only on the queue; the flag makes cancellation immediate there.
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    return CancelHandle(cancelled, [weakState = std::weak_ptr<State>(state_), weakTimer] {
        const auto state = weakState.lock();
        if (!state) {
            return;  // the queue is gone, and the timer with it
        }
        asio::post(state->context, [weakTimer] {
            if (auto timer = weakTimer.lock()) {
                timer->cancel();
            }
        });
    });
}

}  // namespace Pravio
