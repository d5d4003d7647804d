/*
 * Counts uses in windows of at least a second, each opened by the first take that finds the last
 * one expired. Opening one moves the left-out count to the report, which adds up until it is read
 * and then starts again from zero.
 */
#include "host/base/LogBudget.h"

#include <chrono>
#include <utility>

namespace Pravio {

bool LogBudget::take(Executor::Clock::time_point now) {
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        windowStart_ = now;
        used_ = 0;
        report_ += leftOut_;
        leftOut_ = 0;
    }
    if (used_ >= perSecond_) {
        return false;
    }
    ++used_;
    return true;
}

std::optional<std::size_t> LogBudget::leftOutReport() {
    if (report_ == 0) {
        return std::nullopt;
    }
    return std::exchange(report_, 0);
}

}  // namespace Pravio
