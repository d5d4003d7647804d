/*
 * Runs unordered work on one thread pool shared by the whole process, and wraps that pool as an
 * Executor. Immediate and delayed tasks both reach it through globalPool(), which starts the
 * threads on first use.
 */
#include "shared/base/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

namespace asio = boost::asio;

class GlobalQueue final : public Executor {
public:
    void post(Task task) override { asio::post(globalPool(), std::move(task)); }

    // The timer is left to expire: a pool timer can't be cancelled safely from another thread,
    // so cancelling only marks the task void.
    CancelHandle postAfter(Clock::duration delay, Task task) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto timer = std::make_shared<asio::steady_timer>(globalPool(), delay);
        // The handler keeps its own pointer to the timer, because destroying the timer would end
        // the wait early with an error.
        timer->async_wait([timer, cancelled, task = std::move(task)](const boost::system::error_code& error) {
            // The flag is read once, when the timer fires; cancelling after that doesn't stop the
            // task.
            if (!error && !cancelled->load()) {
                task();
            }
        });
        return CancelHandle(cancelled, {});
    }

    Clock::time_point now() const override { return Clock::now(); }
    bool isCurrent() const override { return globalPool().get_executor().running_in_this_thread(); }
};

}  // namespace

boost::asio::thread_pool& globalPool() {
    // hardware_concurrency() may give 0 when it can't tell, which becomes 2 threads; 16 becomes 8.
    static NoDestructor<boost::asio::thread_pool> pool(
        std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    return *pool;
}

const std::shared_ptr<Executor>& globalQueue() {
    static NoDestructor<std::shared_ptr<Executor>> queue(std::make_shared<GlobalQueue>());
    return *queue;
}

}  // namespace Pravio
