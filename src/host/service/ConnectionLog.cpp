#include "host/service/ConnectionLog.h"

#include <string>

#include "shared/base/Log.h"

namespace Pravio {

void ConnectionLog::write(std::string_view line, Executor::Clock::time_point now,
                          const std::optional<std::string>& device) {
    bool loud = false;
    std::optional<std::size_t> leftOut;
    {
        std::lock_guard lock(mutex_);
        // Paired devices are few: their shares stay for the life of the listener.
        LogBudget& budget = device ? devices_[*device] : budget_;
        loud = budget.take(now);
        if (!loud) {
            budget.leftOut(1);
        }
        leftOut = budget.leftOutReport();
    }
    // Written outside the lock: the log never waits, but neither need the other writers.
    if (leftOut) {
        log((device ? "Device " + *device + ": " : std::string()) + std::to_string(*leftOut) +
            " connection lines left out");
    }
    if (loud) {
        log(line);
    }
}

}  // namespace Pravio
