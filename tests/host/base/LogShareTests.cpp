#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/base/LogShare.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// One peer's share is one budget, whatever writes on it: a message handled on the main queue
// (and the lines it logs itself), and lines its work writes later on other threads. Past the share
// they are counted, and the count comes with the next second.
TEST(LogShare, LinesFromEveryThreadDrawOnThePeersOneShare) {
    Testing::LogLines log;
    const auto clock = std::make_shared<Testing::ManualExecutor>();
    LogShare share("Peer", clock, 4);
    share.within([] { Pravio::log("handled 1"); });
    share.within([&] {
        Pravio::log("handled 2");
        share.write("written within 2");  // the same use: written with it
    });
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            share.write("from a stream's thread " + std::to_string(i));
        }
    }).join();
    share.within([] { Pravio::log("handled 3"); });
    EXPECT_EQ(log.matching("handled").size(), 2u);
    EXPECT_EQ(log.matching("written within 2").size(), 1u);
    EXPECT_EQ(log.matching("from a stream's thread").size(), 2u);

    clock->advance(1s);
    share.write("next second");
    const auto report = log.matching("log lines left out");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("Peer: 4 log lines left out"), std::string::npos) << report[0];
    EXPECT_EQ(log.matching("next second").size(), 1u);
}

}  // namespace
}  // namespace Pravio
