#pragma once

#include <mutex>
#include <string_view>

#include "host/service/LogBudget.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The one share of the log that every peer not yet admitted draws on together: connections,
// failed handshakes, greetings and time-outs of unpaired sessions. A flood of connections writes
// linesPerSecond lines a second in all; the count of lines left out is logged once the next second
// begins. Any thread.
class ConnectionLog {
public:
    // A few connections' lines, each of some 60 bytes: well under a mebibyte a minute.
    static constexpr int linesPerSecond = 50;

    void write(std::string_view line, Executor::Clock::time_point now);

private:
    std::mutex mutex_;
    LogBudget budget_{linesPerSecond};
};

}  // namespace Pravio
