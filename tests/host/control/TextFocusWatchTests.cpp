/*
 * Drives a TextFocusWatch with a hand-moved executor, so time passes only when a test advances it.
 * The first test polls a probe that counts its checks; the second lets a probe report changes from
 * another thread. Both collect what onChange tells in a vector and compare the whole history, so a
 * repeated or missing notice fails.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "host/control/TextFocusWatch.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

class ScriptedFocus final : public TextFocusProbe {
public:
    bool editing = false;
    int checks = 0;
    bool isEditingText() override {
        ++checks;
        return editing;
    }
};

TEST(TextFocusWatch, ChecksFourTimesASecondAndTellsChanges) {
    Testing::ManualExecutor main;
    auto probe = std::make_shared<ScriptedFocus>();
    auto watch = TextFocusWatch::make(main, probe);
    std::vector<bool> told;
    watch->onChange = [&](bool editing) { told.push_back(editing); };

    probe->editing = true;
    watch->start();
    watch->start();
    EXPECT_EQ(probe->checks, 1) << "one check at once; start is idempotent";
    EXPECT_EQ(told, std::vector<bool>{true});

    main.advance(std::chrono::seconds(1));
    // One check from start plus four in the advanced second make 5; a second timer from the
    // repeated start would push the count higher.
    EXPECT_EQ(probe->checks, 5);
    EXPECT_EQ(told, std::vector<bool>{true}) << "unchanged state isn't told again";

    probe->editing = false;
    main.advance(TextFocusWatch::interval);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    probe->editing = true;
    main.advance(TextFocusWatch::interval);
    watch->stop();
    EXPECT_TRUE(watch->editing()) << "stopping keeps the last state";
    const int checks = probe->checks;
    main.advance(std::chrono::seconds(2));
    EXPECT_EQ(probe->checks, checks);

    probe->editing = true;
    watch->start();
    EXPECT_EQ(told, (std::vector<bool>{true, false, true})) << "a restart with the same state tells nothing";
    watch.reset();
    main.advance(std::chrono::seconds(1));
    // The one extra check is the restart's own. Nothing is added in the second after reset, so a
    // timer still pending must not keep the watch alive.
    EXPECT_EQ(probe->checks, checks + 1) << "the timer holds the watch weakly";
}

// A probe that asks the desktop on a thread of its own and says when its answer changed.
class FollowedFocus final : public TextFocusProbe {
public:
    // Atomic because the helper thread writes it while the watch may read it without taking the
    // mutex.
    std::atomic<bool> editing{false};
    bool isEditingText() override { return editing; }
    void follow(std::function<void()> changed) override {
        std::lock_guard lock(mutex);
        this->changed = std::move(changed);
        ++follows;
    }
    void unfollow() override {
        std::lock_guard lock(mutex);
        changed = nullptr;
        ++unfollows;
    }
    // As the probe's thread does.
    void answerElsewhere(bool answer) {
        // The join means the callback has already run when this returns. It runs under the mutex,
        // so unfollow can't return halfway through a call, and the callback itself must not call
        // follow or unfollow, which would deadlock.
        std::thread([this, answer] {
            editing = answer;
            std::lock_guard lock(mutex);
            if (changed) {
                changed();
            }
        }).join();
    }

    std::mutex mutex;
    std::function<void()> changed;
    int follows = 0;
    int unfollows = 0;
};

TEST(TextFocusWatch, FollowsTheProbeWhileRunningAndChecksAtOnceWhenItsAnswerChanges) {
    Testing::ManualExecutor main;
    auto probe = std::make_shared<FollowedFocus>();
    auto watch = TextFocusWatch::make(main, probe);
    std::vector<bool> told;
    watch->onChange = [&](bool editing) { told.push_back(editing); };

    watch->start();
    EXPECT_EQ(probe->follows, 1);
    probe->answerElsewhere(true);
    EXPECT_TRUE(told.empty()) << "the answer is read on the main queue only";
    // The callback only queued work on the executor; running it without advancing time proves the
    // interval timer wasn't what delivered the answer.
    main.runPending();
    EXPECT_EQ(told, std::vector<bool>{true}) << "told without waiting for the next check";

    watch->stop();
    EXPECT_EQ(probe->unfollows, 1);
    probe->answerElsewhere(false);
    main.advance(std::chrono::seconds(1));
    EXPECT_EQ(told, std::vector<bool>{true}) << "a stopped watch hears nothing";

    watch->start();
    watch.reset();
    EXPECT_EQ(probe->unfollows, 2) << "a watch that goes while running lets the probe go";
}

}  // namespace
}  // namespace Pravio
