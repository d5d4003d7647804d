/*
 * Pins down which thread counts as the main queue's and how exemptions change that. onMarkedMain
 * runs a function as the main queue would, an Allowed object lifts the mark for as long as it
 * lives, and in builds with queue checks a blocking call made under the mark ends the process.
 */
#include <gtest/gtest.h>

#include "shared/base/BlockingCall.h"
#include "support/OnMarkedMain.h"

namespace Pravio {
namespace {

using Testing::onMarkedMain;

TEST(BlockingCall, OnlyTheMainQueuesThreadIsMarked) {
    EXPECT_FALSE(BlockingCall::onMainThread());
    bool marked = false;
    onMarkedMain([&] { marked = BlockingCall::onMainThread(); });
    EXPECT_TRUE(marked);
    EXPECT_FALSE(BlockingCall::onMainThread()) << "the test's own thread is no main queue";
    bool allowed = true;
    onMarkedMain([&] {
        {
            const BlockingCall::Allowed startUp;
            const BlockingCall::Allowed nested;
        }
        // Both exemptions are gone by now, so the thread has to count as the main queue's again.
        allowed = BlockingCall::onMainThread();
    });
    EXPECT_TRUE(allowed) << "an exemption ends with its scope";
    bool outerHolds = false;
    onMarkedMain([&] {
        const BlockingCall::Allowed outer;
        { const BlockingCall::Allowed inner; }
        outerHolds = !BlockingCall::onMainThread();
    });
    EXPECT_TRUE(outerHolds) << "a nested exemption leaves the outer one in force";
}

#if defined(PRAVIO_QUEUE_CHECKS)
// A wait on the main queue ends a test build, naming the call; off it, or exempted, it runs.
TEST(BlockingCall, ACallThatMayBlockOnTheMainQueueEndsATestBuild) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The call runs in a child process, whose error output has to match this text.
    EXPECT_DEATH(onMarkedMain([] { PRAVIO_BLOCKING_CALL("a synchronous D-Bus call"); }),
                 "may block on the main queue: a synchronous D-Bus call");
    PRAVIO_BLOCKING_CALL("off the main queue");
    onMarkedMain([] {
        const BlockingCall::Allowed quit;
        PRAVIO_BLOCKING_CALL("exempted at quit");
    });
}
#endif

}  // namespace
}  // namespace Pravio
