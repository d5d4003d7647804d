#include "shared/base/SerialQueue.h"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace Pravio {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), work_(asio::make_work_guard(context_)), thread_([this] {
          // Linux limits thread names to 15 characters.
          pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
          context_.run();
      }) {}

SerialQueue::~SerialQueue() {
    work_.reset();
    context_.stop();
    thread_.join();
}

void SerialQueue::post(Task task) {
    asio::post(context_, std::move(task));
}

CancelHandle SerialQueue::postAfter(Clock::duration delay, Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    timer->async_wait([timer, cancelled, task = std::move(task)](const boost::system::error_code& error) {
        if (!error && !cancelled->load()) {
            task();
        }
    });
    // The timer itself is touched only on the queue; the flag makes cancellation immediate there.
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    return CancelHandle(cancelled, [this, weakTimer] {
        asio::post(context_, [weakTimer] {
            if (auto timer = weakTimer.lock()) {
                timer->cancel();
            }
        });
    });
}

}  // namespace Pravio
