#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "shared/base/BlockingCall.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {
namespace {

// Runs `work` on a queue's thread marked as the main queue's, and waits for it.
void runsOnMain(const std::function<void()>& work) {
    SerialQueue main("test.main");
    std::promise<void> done;
    main.post([&] {
        BlockingCall::markMainThread();
        work();
        done.set_value();
    });
    done.get_future().wait();
}

TEST(BlockingCall, OnlyTheMainQueuesThreadIsMarked) {
    EXPECT_FALSE(BlockingCall::onMainThread());
    bool marked = false;
    runsOnMain([&] { marked = BlockingCall::onMainThread(); });
    EXPECT_TRUE(marked);
    EXPECT_FALSE(BlockingCall::onMainThread()) << "the test's own thread is no main queue";
    bool allowed = true;
    runsOnMain([&] {
        {
            const BlockingCall::Allowed startUp;
            const BlockingCall::Allowed nested;
        }
        allowed = BlockingCall::onMainThread();
    });
    EXPECT_TRUE(allowed) << "an exemption ends with its scope";
}

#if defined(PRAVIO_QUEUE_CHECKS)
// A wait on the main queue ends a test build, naming the call; off it, or exempted, it runs.
TEST(BlockingCall, ACallThatMayBlockOnTheMainQueueEndsATestBuild) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(runsOnMain([] { PRAVIO_BLOCKING_CALL("a synchronous D-Bus call"); }),
                 "may block on the main queue: a synchronous D-Bus call");
    PRAVIO_BLOCKING_CALL("off the main queue");
    runsOnMain([] {
        const BlockingCall::Allowed quit;
        PRAVIO_BLOCKING_CALL("exempted at quit");
    });
}
#endif

}  // namespace
}  // namespace Pravio
