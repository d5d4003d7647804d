/*
 * Exercises the serial queue, its delayed and cancellable work, weakly held work, a hand-driven
 * executor and the global thread pool. The serial queue runs its tasks on a thread of its own, so
 * its tests synchronise through promises, a last marker task or the queue's destruction before
 * they read what tasks wrote. The executor tests move a fake clock by hand, which makes their
 * timings exact. Many tasks capture test locals by reference, so a test must not return while such
 * a task can still run.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <mutex>

#include "shared/base/SerialQueue.h"
#include "shared/base/ThreadPool.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// Posts a marker task and blocks until it has run; as tasks run in posted order, everything posted
// earlier has finished by then. Delayed work that isn't due yet is not waited for. Calling this
// from a task on the same queue would deadlock, since the marker could never start.
void drain(SerialQueue& queue) {
    std::promise<void> done;
    queue.post([&] { done.set_value(); });
    done.get_future().wait();
}

TEST(SerialQueue, RunsInPostedOrderOnItsOwnThread) {
    SerialQueue queue("pravio.test");
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 1000; ++i) {
        // `i` is copied because the loop moves on before the task runs. The vector and the flag
        // need no lock: only queue tasks touch them until drain's future hands their writes over
        // to the test thread.
        queue.post([&, i] {
            order.push_back(i);
            onQueue = onQueue && queue.isCurrent();
        });
    }
    drain(queue);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(order[i], i);
    }
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DelayedWorkRunsLaterAndCanBeCancelled) {
    SerialQueue queue("pravio.test");
    std::promise<Executor::Clock::time_point> fired;
    const auto start = Executor::Clock::now();
    queue.postAfter(30ms, [&] { fired.set_value(Executor::Clock::now()); });
    std::atomic<bool> cancelledRan = false;
    auto handle = queue.postAfter(10ms, [&] { cancelledRan = true; });
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    // Waiting for the 30 ms task also takes the test past the cancelled task's 10 ms, so the check
    // below can't pass merely because it came too early.
    EXPECT_GE(fired.get_future().get() - start, 30ms);
    drain(queue);
    EXPECT_FALSE(cancelledRan);
}

TEST(SerialQueue, CancelOnTheQueueBeatsADueTimer) {
    SerialQueue queue("pravio.test");
    std::atomic<bool> ran = false;
    std::promise<void> done;
    // Scheduling, sleeping and cancelling share one task, which keeps the queue's thread busy, so
    // the timer's work can't slip in before the cancel.
    queue.post([&] {
        auto handle = queue.postAfter(0ms, [&] { ran = true; });
        std::this_thread::sleep_for(5ms);  // the timer is due by now, but queued behind us
        handle.cancel();
        queue.postAfter(10ms, [&] { done.set_value(); });
    });
    done.get_future().wait();
    EXPECT_FALSE(ran);
}

TEST(SerialQueue, TeardownWithQueuedWorkDropsIt) {
    auto owner = std::make_shared<int>(0);
    std::atomic<int> ran = 0;
    {
        SerialQueue queue("pravio.test");
        queue.post([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 100; ++i) {
            queue.post([&] { ++ran; });
        }
        queue.postAfter(1h, [&] { ++ran; });
    }
    // The bound holds however far the queue got: 100 posted increments and one delayed make 101,
    // and the delayed one is an hour away.
    EXPECT_LT(ran.load(), 101);
}

TEST(SerialQueue, ItsLastOwnerMayLetGoOnTheQueueItself) {
    // Objects that live on a queue often hold it; the last of them may go inside a task.
    std::promise<void> released;
    std::promise<void> ended;
    {
        auto queue = std::make_shared<SerialQueue>("test.self");
        // The task holds a second reference and waits until ours is gone, so it lets go of the last.
        queue->post([queue, released = released.get_future().share(), &ended]() mutable {
            released.wait();
            // The queue's destructor runs here, on its own thread, so it must not wait for that
            // thread to finish. `ended` is set only if the destructor returns.
            queue.reset();
            ended.set_value();
        });
    }
    // Released after the scope above has dropped the test's reference, which leaves the task's
    // copy as the last.
    released.set_value();
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A cancel handle of a queue that is gone does nothing.
    CancelHandle handle;
    {
        SerialQueue queue("test.gone");
        handle = queue.postAfter(std::chrono::hours(1), [] {});
    }
    handle.cancel();
}

TEST(Executor, WeaklyHeldWorkDoesNothingOnceTheOwnerIsGone) {
    Testing::ManualExecutor executor;
    auto owner = std::make_shared<std::vector<int>>();
    std::weak_ptr<std::vector<int>> watch = owner;
    executor.post(weakly(owner, [](std::vector<int>& self) { self.push_back(1); }));
    executor.runPending();
    EXPECT_EQ(owner->size(), 1u);
    executor.post(weakly(owner, [](std::vector<int>& self) { self.push_back(2); }));
    owner.reset();
    EXPECT_TRUE(watch.expired());  // queued work did not keep it alive
    // The task still counts as run although its owner has expired.
    EXPECT_EQ(executor.runPending(), 1);
}

TEST(ManualExecutor, FakeClockOrdersDelayedWork) {
    Testing::ManualExecutor executor;
    std::vector<std::string> order;
    const auto start = executor.now();
    executor.postAfter(200ms, [&] { order.push_back("200"); });
    executor.postAfter(100ms, [&] {
        order.push_back("100");
        executor.post([&] { order.push_back("100+post"); });
        executor.postAfter(50ms, [&] { order.push_back("150"); });
    });
    auto cancelled = executor.postAfter(120ms, [&] { order.push_back("cancelled"); });
    cancelled.cancel();
    executor.advance(99ms);
    EXPECT_TRUE(order.empty());
    // One jump must run tasks in due order, including those added on the way: the task at 100
    // schedules another 50 ms later, due at 150 and so ahead of the one at 200.
    executor.advance(1s);
    EXPECT_EQ(order, (std::vector<std::string>{"100", "100+post", "150", "200"}));
    EXPECT_EQ(executor.now() - start, 1099ms);
}

TEST(ThreadPool, RunsWorkConcurrently) {
    std::atomic<int> count = 0;
    std::vector<std::promise<void>> done(16);
    for (auto& promise : done) {
        // Each task refers to its own element, and the vector is never resized, so the reference
        // stays valid. Counting before fulfilling the promise makes the total complete once every
        // future is ready.
        boost::asio::post(globalPool(), [&] {
            ++count;
            promise.set_value();
        });
    }
    for (auto& promise : done) {
        promise.get_future().wait();
    }
    EXPECT_EQ(count.load(), 16);
}

}  // namespace
}  // namespace Pravio
