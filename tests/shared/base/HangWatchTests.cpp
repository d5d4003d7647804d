#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "shared/base/HangWatch.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> reports(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("hang-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Runs `work` on a thread of its own, watched as a main queue is, and returns once the watch has
// ended (its reports and turn log written).
void onWatchedThread(const fs::path& folder, HangWatch::Kind kind, const std::function<void()>& work) {
    std::thread thread([&] {
        HangWatch watch({"the test", kind, folder, 100ms});
        work();
    });
    thread.join();
}

// Keeps the turn going as `step` does until the watch has written a report, for at most 30 s.
void untilReported(const fs::path& folder, const std::function<void()>& step) {
    const auto end = Clock::now() + 30s;
    while (reports(folder).empty() && Clock::now() < end) {
        step();
    }
}

// Stands for a synchronous call into another process: asleep in the kernel, the turn held.
[[gnu::noinline]] void waitForAnotherProcess(const fs::path& folder) {
    untilReported(folder, [] { std::this_thread::sleep_for(10ms); });
}

TEST(HangWatch, ATurnThatWaitsIsAHangShownWithWhereTheThreadWaits) {
    Testing::ScratchDirectory folder;
    onWatchedThread(folder.path(), HangWatch::Kind::turns, [&] {
        const HangWatch::Turn turn("a task of the test");
        waitForAnotherProcess(folder.path());
    });
    const auto found = reports(folder.path());
    ASSERT_EQ(found.size(), 1u);
    const std::string report = readAll(found.front());
    EXPECT_NE(report.find("HANG in the test"), std::string::npos) << report;
    EXPECT_NE(report.find("It runs: a task of the test"), std::string::npos) << report;
    EXPECT_NE(report.find("sleep"), std::string::npos) << "the stack, down in the sleep\n" << report;
    EXPECT_NE(report.find("It turned again after"), std::string::npos) << report;
}

TEST(HangWatch, ATurnThatComputesPastTheBoundIsAHang) {
    Testing::ScratchDirectory folder;
    onWatchedThread(folder.path(), HangWatch::Kind::loop, [&] {
        const HangWatch::Turn turn("a heavy task", nullptr, 7);
        volatile std::uint64_t sum = 0;
        untilReported(folder.path(), [&] {
            for (int i = 0; i < 100000; ++i) {
                sum = sum + static_cast<std::uint64_t>(i);
            }
        });
    });
    const auto found = reports(folder.path());
    ASSERT_EQ(found.size(), 1u);
    const std::string report = readAll(found.front());
    EXPECT_NE(report.find("It runs: a heavy task (7)"), std::string::npos) << report;
    // Nearly all of it on a CPU.
    const auto at = report.find("computing ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_GT(std::stod(report.substr(at + 10)), 0.05) << report;
}

// Many short turns, and long waits of the loop and between a test's turns, are the queue turning.
TEST(HangWatch, ShortTurnsAndTheLoopsOwnWaitsAreNoHang) {
    Testing::ScratchDirectory folder;
    onWatchedThread(folder.path(), HangWatch::Kind::loop, [&] {
        for (int i = 0; i < 20; ++i) {
            const HangWatch::Turn turn("a short task");
            std::this_thread::sleep_for(20ms);
        }
        HangWatch::loopWaits();
        std::this_thread::sleep_for(400ms);
        HangWatch::loopWakes();
        // A nested loop's wait inside a turn is no part of the turn.
        const HangWatch::Turn dialog("a dialog");
        HangWatch::loopWaits();
        std::this_thread::sleep_for(400ms);
        HangWatch::loopWakes();
    });
    onWatchedThread(folder.path(), HangWatch::Kind::turns, [&] {
        { const HangWatch::Turn turn("a short task"); }
        std::this_thread::sleep_for(400ms);  // the test's own code, between the turns it drives
    });
    EXPECT_TRUE(reports(folder.path()).empty()) << readAll(reports(folder.path()).front());
    // The turn log holds each short turn.
    std::string log;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        log += readAll(entry.path());
    }
    std::size_t count = 0;
    for (auto at = log.find(" a short task"); at != std::string::npos;
         at = log.find(" a short task", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 20u) << log;
}

// A turn waits for a lock that another thread holds until `release` says so.
void turnWaitingForALock(const fs::path& folder, const std::function<bool(Clock::duration)>& release) {
    std::mutex lock;
    std::unique_lock held(lock);
    const auto start = Clock::now();
    std::thread turn([&] {
        HangWatch watch({"the test", HangWatch::Kind::turns, folder, 100ms});
        const HangWatch::Turn waiting("a task that takes a lock");
        const std::lock_guard taken(lock);
    });
    while (!release(Clock::now() - start)) {
        std::this_thread::sleep_for(5ms);
    }
    held.unlock();
    turn.join();
}

// The thread that holds a lock may itself be kept from a CPU on a busy machine: a lock is waited
// for as long as ten bounds, and no longer.
TEST(HangWatch, ALockAnotherThreadHoldsMayTakeTenTimesTheBound) {
    Testing::ScratchDirectory folder;
    turnWaitingForALock(folder.path(), [](Clock::duration waited) { return waited > 300ms; });
    const auto found = reports(folder.path());
    EXPECT_TRUE(found.empty()) << readAll(found.front());
}

// The thread sanitizer holds a signal back while its thread is blocked in a call it intercepts, so
// a thread waiting for a lock there can't give its stack, and the watch can't tell what it waits for.
constexpr bool signalsWaitForBlockedCalls =
#if defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

TEST(HangWatch, ALockHeldPastTenTimesTheBoundIsAHang) {
    if (signalsWaitForBlockedCalls) {
        GTEST_SKIP() << "a thread blocked on a lock gives no stack under the thread sanitizer";
    }
    Testing::ScratchDirectory folder;
    turnWaitingForALock(folder.path(), [&](Clock::duration waited) {
        return !reports(folder.path()).empty() || waited > 30s;
    });
    const auto found = reports(folder.path());
    ASSERT_EQ(found.size(), 1u);
    const std::string report = readAll(found.front());
    EXPECT_NE(report.find("ten times that to take a lock another thread holds"), std::string::npos) << report;
    EXPECT_NE(report.find("It runs: a task that takes a lock"), std::string::npos) << report;
}

std::chrono::nanoseconds threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A turn kept from the CPU by other work on a busy machine takes long but neither waits nor computes
// long: no hang. The watched thread runs at the lowest priority on one CPU beside a thread that
// never stops there.
TEST(HangWatch, ATurnKeptFromTheCPUByABusyMachineIsNoHang) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &mask)) {
        ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> stop{false};
    std::atomic<bool> spinning{false};
    std::thread hog([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        spinning = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    while (!spinning) {
        std::this_thread::yield();
    }
    Testing::ScratchDirectory folder;
    Clock::duration took{};
    onWatchedThread(folder.path(), HangWatch::Kind::turns, [&] {
        // Lowest first, so the thread comes to the hog's CPU with no claim on it left over.
        sched_param lowest{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        std::this_thread::sleep_for(10ms);
        const auto start = Clock::now();
        const HangWatch::Turn turn("a task on a busy machine");
        // 3 ms of the CPU's time, which starved takes many times as long.
        volatile std::uint64_t sum = 0;
        for (const auto until = threadCpu() + 3ms; threadCpu() < until;) {
            for (int i = 0; i < 1000; ++i) {
                sum = sum + static_cast<std::uint64_t>(i);
            }
        }
        took = Clock::now() - start;
    });
    stop = true;
    hog.join();
    EXPECT_TRUE(reports(folder.path()).empty()) << readAll(reports(folder.path()).front());
    // The fixture's point: the turn did take longer than the bound.
    EXPECT_GT(took, 100ms) << "the turn wasn't starved";
}

}  // namespace
}  // namespace Pravio
