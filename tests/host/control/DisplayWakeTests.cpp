#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/control/DisplayWake.h"
#include "shared/base/SerialQueue.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

class CountingPower final : public DisplayPower {
public:
    int holdResult = 0;
    int activityResult = 0;
    bool locked = false;
    std::vector<std::string> calls;

    int holdDisplay(std::string_view reason) override {
        calls.push_back("hold " + std::string(reason));
        return holdResult;
    }
    void releaseDisplay() override { calls.push_back("release"); }
    bool isScreenLocked() override { return locked; }
    int declareUserActivity(std::string_view name) override {
        calls.push_back("activity " + std::string(name));
        return activityResult;
    }
};

struct Wake {
    std::shared_ptr<CountingPower> power = std::make_shared<CountingPower>();
    double now = 1000;
    std::vector<std::string> lines;
    DisplayWake wake{power,
                     {[this] { return now; }, [this](std::string_view line) { lines.emplace_back(line); }}};
};

TEST(DisplayWake, HoldsTheDisplayOncePerRequest) {
    Wake fixture;
    fixture.wake.keepDisplayAwake(true);
    fixture.wake.keepDisplayAwake(true);
    fixture.wake.keepDisplayAwake(false);
    fixture.wake.keepDisplayAwake(false);
    fixture.wake.keepDisplayAwake(true);
    const std::string hold = "hold Another device is showing this computer\u2019s screen";
    EXPECT_EQ(fixture.power->calls, (std::vector<std::string>{hold, "release", hold}));
    EXPECT_EQ(fixture.lines,
              (std::vector<std::string>{"Display kept on while watched: yes", "Display may sleep again",
                                        "Display kept on while watched: yes"}));
    EXPECT_TRUE(fixture.wake.displayHeld());
}

TEST(DisplayWake, RefusedHoldIsTriedAgain) {
    Wake fixture;
    fixture.power->holdResult = 5;
    fixture.wake.keepDisplayAwake(true);
    EXPECT_FALSE(fixture.wake.displayHeld());
    fixture.power->holdResult = 0;
    fixture.wake.keepDisplayAwake(true);
    EXPECT_TRUE(fixture.wake.displayHeld());
    EXPECT_EQ(fixture.lines, (std::vector<std::string>{"Display kept on while watched: refused (5)",
                                                       "Display kept on while watched: yes"}));
}

TEST(DisplayWake, UserActivityIsDeclaredAtMostEveryHalfSecond) {
    struct Case {
        std::vector<double> gaps;  // seconds after the previous call
        int declared;
    } cases[] = {{{0, 0.3}, 1}, {{0, 0.6}, 2}, {{0, 0.5}, 1}, {{0, 0.3, 0.3}, 2}, {{0}, 1}};
    for (const auto& c : cases) {
        Wake fixture;
        for (double gap : c.gaps) {
            fixture.now += gap;
            fixture.wake.declareUserActivity();
        }
        EXPECT_EQ(static_cast<int>(fixture.power->calls.size()), c.declared);
    }
}

TEST(DisplayWake, RefusedActivityIsLoggedAndStillThrottled) {
    Wake fixture;
    fixture.power->activityResult = -3;
    fixture.wake.declareUserActivity();
    fixture.now += 0.2;
    fixture.wake.declareUserActivity();
    EXPECT_EQ(fixture.power->calls, (std::vector<std::string>{"activity Pravio viewer"}));
    EXPECT_EQ(fixture.lines, (std::vector<std::string>{"Wake: user activity refused (-3)"}));
}

TEST(DisplayWake, LockFollowsTheDesktop) {
    Wake fixture;
    EXPECT_FALSE(fixture.wake.isScreenLocked());
    fixture.power->locked = true;
    EXPECT_TRUE(fixture.wake.isScreenLocked());
    EXPECT_FALSE(DisplayWake(nullptr).isScreenLocked());
}

// A desktop whose hold answers only when the test lets it, as a busy session bus does.
class GatedPower final : public DisplayPower {
public:
    std::promise<void> gate;
    std::atomic<bool> asked = false;

    std::atomic<int> releases = 0;

    int holdDisplay(std::string_view) override {
        asked = true;
        gate.get_future().wait();
        return 0;
    }
    void releaseDisplay() override { ++releases; }
    bool isScreenLocked() override { return true; }
    int declareUserActivity(std::string_view) override { return 0; }
};

// A wake whose desktop answers a hold only once let, with its log lines kept.
struct GatedWake {
    std::shared_ptr<GatedPower> power = std::make_shared<GatedPower>();
    std::shared_ptr<Testing::ManualExecutor> main = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<SerialQueue> calls = std::make_shared<SerialQueue>("test.power");
    std::vector<std::string> lines;
    std::unique_ptr<DisplayWake> wake = std::make_unique<DisplayWake>(
        power, DisplayWake::Environment{
                   {}, [this](std::string_view line) { lines.emplace_back(line); }, main, calls});

    // Runs the main queue's answers until `done` holds, giving the power queue its turns.
    bool answeredUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            main->runPending();
        }
        return done();
    }
};

// Given queues, the main queue never waits for the desktop: the hold is asked on the power queue,
// and its log line and state come back to the main queue with the answer.
TEST(DisplayWake, TheHoldIsAskedOffTheMainQueueAndLoggedWhenItAnswers) {
    GatedWake given;
    given.wake->keepDisplayAwake(true);
    given.wake->keepDisplayAwake(true);
    EXPECT_FALSE(given.wake->displayHeld());
    EXPECT_TRUE(given.lines.empty());
    given.power->gate.set_value();
    ASSERT_TRUE(given.answeredUntil([&] { return !given.lines.empty(); }));
    EXPECT_TRUE(given.wake->displayHeld());
    EXPECT_EQ(given.lines, (std::vector<std::string>{"Display kept on while watched: yes"}));
    EXPECT_TRUE(given.wake->isScreenLocked()) << "the lock state asked for at the start has come back";
}

// A release asked while the hold is still being answered is not lost: the hold's answer asks for it.
TEST(DisplayWake, AReleaseAskedWhileTheHoldIsAnsweredFollowsIt) {
    GatedWake given;
    given.wake->keepDisplayAwake(true);
    ASSERT_TRUE(given.answeredUntil([&] { return given.power->asked.load(); }));
    given.wake->keepDisplayAwake(false);
    given.power->gate.set_value();
    ASSERT_TRUE(given.answeredUntil([&] { return given.lines.size() == 2; }));
    EXPECT_FALSE(given.wake->displayHeld());
    EXPECT_EQ(given.power->releases, 1);
    EXPECT_EQ(given.lines,
              (std::vector<std::string>{"Display kept on while watched: yes", "Display may sleep again"}));
}

// An answer that comes back after its wake is gone does nothing.
TEST(DisplayWake, AnAnswerAfterTheWakeIsGoneIsDropped) {
    GatedWake given;
    given.wake->keepDisplayAwake(true);
    ASSERT_TRUE(given.answeredUntil([&] { return given.power->asked.load(); }));
    given.wake.reset();
    given.power->gate.set_value();
    // The answer reaches the main queue once the power queue ran it; running it must touch nothing.
    ASSERT_TRUE(
        given.answeredUntil([&] { return given.main->pendingCount() == 0 && given.power.use_count() == 1; }));
    given.main->runPending();
    EXPECT_TRUE(given.lines.empty());
}

}  // namespace
}  // namespace Pravio
