/*
 * Exercises QtMainQueue, which runs posted tasks on the thread of Qt's event loop. Each test posts
 * its work first or from another thread, then enters the loop, and a last task leaves it again, so
 * results are read only after the loop has ended.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>
#include <vector>

#include "UiTestApplication.h"
#include "shared/ui/QtMainQueue.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

class QtMainQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureTestApplication(); }

    // Runs the event loop until `quit` is posted or the time is up.
    static void runLoop(std::chrono::milliseconds limit = 5s) {
        // Bounds the wait: if the quitting task never runs, the loop still ends and the checks
        // after it fail instead of the test hanging.
        QTimer::singleShot(static_cast<int>(limit.count()), [] { QCoreApplication::exit(1); });
        QCoreApplication::exec();
    }
};

TEST_F(QtMainQueueTest, RunsTasksFromAnyThreadOnTheLoopInPostingOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    const auto mainThread = std::this_thread::get_id();
    bool onMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) {
            // The index is captured by value, as the loop variable has moved on or is gone by the
            // time the task runs.
            queue.post([&, i] {
                onMain = onMain && std::this_thread::get_id() == mainThread;
                order.push_back(i);
            });
        }
        // Posted last, so in posting order it runs after all 1000 tasks.
        queue.post([] { QCoreApplication::exit(0); });
    });
    runLoop();
    poster.join();
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(order[i], i);
    }
    EXPECT_TRUE(onMain);
}

TEST_F(QtMainQueueTest, DelayedTasksWaitTheirTimeAndCanBeCancelled) {
    QtMainQueue queue;
    std::vector<std::string> ran;
    const auto start = queue.now();
    Executor::Clock::time_point lateAt;
    queue.postAfter(60ms, [&] {
        ran.push_back("late");
        lateAt = queue.now();
        QCoreApplication::exit(0);
    });
    queue.postAfter(10ms, [&] { ran.push_back("early"); });
    auto cancelled = queue.postAfter(20ms, [&] { ran.push_back("cancelled"); });
    // Cancelling happens on another thread, joined before the loop starts, so the 20 ms task
    // cannot have run yet.
    std::thread([&] { cancelled.cancel(); }).join();
    queue.post([&] { ran.push_back("now"); });
    runLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "early", "late"}));
    // Only a lower bound is checked, since a busy machine may run the task later than asked.
    EXPECT_GE(lateAt - start, 60ms);
}

}  // namespace
}  // namespace Pravio
