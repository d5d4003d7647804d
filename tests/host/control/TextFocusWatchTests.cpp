#include <gtest/gtest.h>

#include <deque>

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
    EXPECT_EQ(probe->checks, checks + 1) << "the timer holds the watch weakly";
}

}  // namespace
}  // namespace Pravio
