#include "host/service/ConnectionLog.h"

#include <optional>
#include <string>

#include "shared/base/Log.h"

namespace Pravio {

void ConnectionLog::write(std::string_view line, Executor::Clock::time_point now) {
    bool loud = false;
    std::optional<std::size_t> leftOut;
    {
        std::lock_guard lock(mutex_);
        loud = budget_.take(now);
        if (!loud) {
            budget_.leftOut(1);
        }
        leftOut = budget_.leftOutReport();
    }
    // Written outside the lock: the log never waits, but neither need the other writers.
    if (leftOut) {
        log(std::to_string(*leftOut) + " connection lines left out");
    }
    if (loud) {
        log(line);
    }
}

}  // namespace Pravio
