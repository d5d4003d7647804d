/*
 * Drives a repeating timer with a hand-moved clock, so each tick's moment is exact. The timer
 * schedules its ticks on the fixture's executor and passes the owner to the callback without
 * keeping it alive. Tests advance the clock, then read the tick count, the running state or the
 * number of pending tasks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "shared/base/RepeatingTimer.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

struct Owner {
    int ticks = 0;
};

class RepeatingTimerTest : public ::testing::Test {
protected:
    // Declared before the timer, so it is destroyed after it; the timer schedules on this
    // executor.
    Testing::ManualExecutor queue;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    // Optional, so that a test can destroy the timer while the executor lives on.
    std::optional<RepeatingTimer> timer{std::in_place, queue, 100ms};

    void start() {
        timer->start(owner, [](Owner& o) { o.ticks += 1; });
    }
};

TEST_F(RepeatingTimerTest, TicksOnceEveryIntervalFromOneIntervalAfterStart) {
    start();
    EXPECT_TRUE(timer->isRunning());
    queue.advance(99ms);
    EXPECT_EQ(owner->ticks, 0);
    queue.advance(1ms);
    EXPECT_EQ(owner->ticks, 1);
    start();  // already running: neither a second series nor a reset
    queue.advance(300ms);
    EXPECT_EQ(owner->ticks, 4);
    // One pending task shows that the second start added no parallel series; the ticks came at
    // 100, 200, 300 and 400.
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(RepeatingTimerTest, StopVoidsTheDueTickAndAStartBeginsAFreshPeriod) {
    start();
    queue.advance(150ms);
    timer->stop();
    EXPECT_FALSE(timer->isRunning());
    queue.advance(1s);
    EXPECT_EQ(owner->ticks, 1);
    // The clock stands at 1150 here, so the fresh period's first tick is due at 1250, whatever the
    // old rhythm was.
    start();
    queue.advance(99ms);
    EXPECT_EQ(owner->ticks, 1);
    queue.advance(1ms);
    EXPECT_EQ(owner->ticks, 2);
}

TEST_F(RepeatingTimerTest, StopsForGoodOnceTheOwnerIsGone) {
    int ticks = 0;
    auto counted = std::make_shared<int>(0);
    timer->start(counted, [&](int&) { ticks += 1; });
    queue.advance(100ms);
    counted.reset();
    // The tick due at 200 finds its owner gone, and the series ends there.
    queue.advance(1s);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(queue.pendingCount(), 0u) << "a timer without an owner must not keep rescheduling";
}

TEST_F(RepeatingTimerTest, ATickMayStopOrRetimeItsTimer) {
    timer->start(owner, [this](Owner& o) {
        o.ticks += 1;
        if (o.ticks == 2) {
            timer->setInterval(50ms);
        }
        if (o.ticks == 4) {
            timer->stop();
        }
    });
    EXPECT_EQ(timer->interval(), 100ms);
    queue.advance(200ms);  // ticks at 100 and 200; the one at 300 was scheduled before the change
    EXPECT_EQ(owner->ticks, 2);
    EXPECT_EQ(timer->interval(), 50ms);
    // Runs the tick at 300, which schedules the next with the new 50 ms; that one comes at 350 and
    // stops the timer from inside its own callback.
    queue.advance(100ms);
    EXPECT_EQ(owner->ticks, 3);
    queue.advance(50ms);
    EXPECT_EQ(owner->ticks, 4);
    queue.advance(1s);
    EXPECT_EQ(owner->ticks, 4);
    EXPECT_FALSE(timer->isRunning());
}

TEST_F(RepeatingTimerTest, ATimerDestroyedWithATickQueuedLeavesNothingToRun) {
    start();
    timer.reset();
    queue.advance(1s);
    EXPECT_EQ(owner->ticks, 0);
}

#if defined(PRAVIO_QUEUE_CHECKS)
// A timer belongs to its queue: starting or stopping it from another thread ends a test build.
TEST_F(RepeatingTimerTest, StartAndStopOffItsQueueEndATestBuild) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(std::thread([&] { start(); }).join(), "called off the queue state_->queue");
    // The death test above started the timer only in its child process, so this process has to
    // start it before testing stop.
    start();
    EXPECT_DEATH(std::thread([&] { timer->stop(); }).join(), "called off the queue state.queue");
}
#endif

TEST_F(RepeatingTimerTest, NeverHoldsItsOwner) {
    std::weak_ptr<Owner> weak = owner;
    start();
    owner.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace Pravio
