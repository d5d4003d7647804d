#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

#include "shared/base/Executor.h"

namespace Pravio {

namespace asio = boost::asio;

// One io_context run by one named thread. Asio objects that belong to a queue are touched only on
// it. Destruction stops the thread and waits for it, so it must not happen on the queue itself;
// work still queued then is dropped unrun.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task) override;
    CancelHandle postAfter(Clock::duration delay, Task task) override;
    Clock::time_point now() const override { return Clock::now(); }

    asio::io_context& context() { return context_; }
    const std::string& label() const { return label_; }
    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::string label_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace Pravio
