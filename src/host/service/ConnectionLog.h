#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/LogBudget.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The shares of the log for what peers make the host write about their connections: one that
// every peer not yet paired draws on together (connections, failed handshakes, greetings, pairing
// prompts and guesses, time-outs, ends), and one of its own for each paired device, kept across
// its reconnections. A flood writes linesPerSecond lines a second in all on the common share and
// LogBudget's share on a device's; the count of lines left out is logged once the next second
// begins. Any thread.
class ConnectionLog {
public:
    // A few connections' lines, each of some 60 bytes: well under a mebibyte a minute.
    static constexpr int linesPerSecond = 50;

    // `device`: the paired device's key that caused the line; none for peers not yet paired.
    void write(std::string_view line, Executor::Clock::time_point now,
               const std::optional<std::string>& device = std::nullopt);

private:
    std::mutex mutex_;
    LogBudget budget_{linesPerSecond};
    std::map<std::string, LogBudget> devices_;
};

}  // namespace Pravio
