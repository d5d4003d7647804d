#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/base/Executor.h"

namespace Pravio {

// How many of one peer's messages may write log lines each second. A peer that sends more (input,
// launches, window actions) has the rest handled without lines; the count of lines left out is
// reported once the next second begins.
class LogBudget {
public:
    static constexpr int messagesPerSecond = 20;

    LogBudget() = default;
    explicit LogBudget(int perSecond) : perSecond_(perSecond) {}

    // Whether the message handled now may log. When a new second begins after lines were left out,
    // `leftOutReport` gives their count once.
    bool take(Executor::Clock::time_point now);
    void leftOut(std::size_t lines) { leftOut_ += lines; }
    std::optional<std::size_t> leftOutReport();

private:
    int perSecond_ = messagesPerSecond;
    Executor::Clock::time_point windowStart_{};
    int used_ = 0;
    std::size_t leftOut_ = 0;
    std::size_t report_ = 0;
};

}  // namespace Pravio
