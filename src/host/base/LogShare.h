#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/base/LogBudget.h"
#include "shared/base/Executor.h"
#include "shared/base/Log.h"

namespace Pravio {

// One peer's share of the log, for every line its requests cause on whichever thread writes it:
// the handling of its messages on the main queue, and what that starts elsewhere (its streams, their
// captures and encoders). LogBudget's share of lines a second, on the clock of the queue given; the
// lines beyond are left out and counted, and the count is logged, under the peer's name, with the
// first line of a later second. Any thread.
class LogShare {
public:
    // `peer` is written before the count of lines left out (already escaped); `clock` gives the
    // time.
    LogShare(std::string peer, std::shared_ptr<Executor> clock, int perSecond = LogBudget::messagesPerSecond);

    LogShare(const LogShare&) = delete;
    LogShare& operator=(const LogShare&) = delete;

    // Writes the line when the share has room for it now; otherwise it is counted.
    void write(std::string_view line);
    // Runs `work` here as one use of the share: every line it logs on this thread, through log()
    // or through write(), is written or left out with it.
    template <class Work>
    void within(Work&& work) {
        Scope scope(*this);
        work();
    }

private:
    class Scope {
    public:
        explicit Scope(LogShare& share);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LogShare& share_;
        LogShare* const outer_;
        LogMute mute_;  // made once the share was asked
    };
    // Takes one use; logs the count left out first when a new second has begun.
    bool take();
    void leftOut(std::size_t lines);

    const std::string peer_;
    const std::shared_ptr<Executor> clock_;
    std::mutex mutex_;
    LogBudget budget_;  // guarded by mutex_
};

// Writes `line` through `share`, or straight to the log without one.
void logWithin(const std::shared_ptr<LogShare>& share, std::string_view line);

}  // namespace Pravio
