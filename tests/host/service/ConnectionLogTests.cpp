#include <gtest/gtest.h>

#include <string>

#include "host/service/ConnectionLog.h"
#include "support/LogLines.h"

namespace Pravio {
namespace {

// Peers not yet paired share one budget; a paired device has one of its own, which the others'
// flood can't spend: its line is written in the very second their share ran out.
TEST(ConnectionLog, APairedDevicesLineIsWrittenOnceTheCommonShareIsSpent) {
    Testing::LogLines log;
    ConnectionLog lines;
    const auto now = Executor::Clock::time_point(std::chrono::hours(2));
    for (int i = 0; i < 2 * ConnectionLog::linesPerSecond; ++i) {
        lines.write("Connection from flood " + std::to_string(i), now);
    }
    lines.write("Hello from the paired device", now, std::string("DEVICEKEY"));
    lines.write("Connection from one more", now);
    EXPECT_EQ(log.matching("Connection from ").size(), std::size_t{ConnectionLog::linesPerSecond});
    EXPECT_EQ(log.matching("Hello from the paired device").size(), 1u);
}

}  // namespace
}  // namespace Pravio
