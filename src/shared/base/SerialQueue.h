#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "shared/base/Executor.h"

namespace Pravio {

namespace asio = boost::asio;

// One io_context run by one named thread. Asio objects that belong to a queue are touched only on
// it. Destruction stops the thread; work still queued then is dropped unrun. From another thread it
// waits for the thread to end. On the queue itself (its last owner let go inside one of its own
// tasks) it can't wait for itself: the thread finishes that task and ends alone, keeping the
// context alive until then.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task) override;
    CancelHandle postAfter(Clock::duration delay, Task task) override;
    Clock::time_point now() const override { return Clock::now(); }

    asio::io_context& context() { return state_->context; }
    const std::string& label() const { return state_->label; }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the thread, which may outlive the queue object by the task it is running.
    struct State {
        explicit State(std::string name) : label(std::move(name)), work(asio::make_work_guard(context)) {}
        std::string label;
        asio::io_context context;
        asio::executor_work_guard<asio::io_context::executor_type> work;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace Pravio
