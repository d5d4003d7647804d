#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>
#include <string>
#include <vector>

#include "shared/ui/ChangeCoalescer.h"
#include "shared/ui/UiTestApplication.h"

namespace Pravio {
namespace {

void ensureApplication() {
    ensureTestApplication();
}

TEST(ChangeCoalescer, ManyRequestsInOneTurnMakeOneCallThatSeesTheLastState) {
    ensureApplication();
    int state = 0;
    std::vector<int> seen;
    ChangeCoalescer coalescer([&] { seen.push_back(state); });
    for (state = 1; state <= 5; ++state) {
        coalescer.request();
    }
    EXPECT_TRUE(seen.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, std::vector<int>{6});
    EXPECT_FALSE(coalescer.pending());

    // The next turn's changes make the next call; a request from inside the call queues one more.
    bool again = true;
    ChangeCoalescer nested([&] {
        seen.push_back(-1);
        if (std::exchange(again, false)) {
            nested.request();
        }
    });
    nested.request();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{6, -1, -1}));
}

TEST(ChangeCoalescer, ACallStillQueuedWhenTheCoalescerGoesIsDropped) {
    ensureApplication();
    int calls = 0;
    auto coalescer = std::make_unique<ChangeCoalescer>([&] { ++calls; });
    coalescer->request();
    coalescer.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(ChangeCoalescer, EveryCoalescerAskedInOneTurnIsCalledInOneRoundInTheOrderFirstAsked) {
    ensureApplication();
    std::vector<std::string> calls;
    bool once = true;
    ChangeCoalescer* second = nullptr;
    std::unique_ptr<ChangeCoalescer> gone;
    // The first asks the second (which ran already) and drops the third; the second asks the
    // first while it still waits in the round.
    ChangeCoalescer first([&] {
        calls.push_back("first");
        second->request();
        gone.reset();
    });
    ChangeCoalescer secondOne([&] {
        calls.push_back("second");
        if (std::exchange(once, false)) {
            first.request();
        }
    });
    second = &secondOne;
    gone = std::make_unique<ChangeCoalescer>([&] { calls.push_back("gone"); });
    second->request();
    first.request();
    gone->request();
    second->request();
    EXPECT_TRUE(calls.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(first.pending()) << "asked while it waited: called once in that round";
    EXPECT_TRUE(second->pending()) << "asked after it ran: the next round";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "first", "second"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 3u);
}

// One turn's changes make one round: what the turn posts after its first request comes after
// every coalescer asked in that turn, not between them.
TEST(ChangeCoalescer, ARoundRunsWholeBeforeWhatTheTurnPostedAfterItsFirstRequest) {
    ensureApplication();
    std::vector<std::string> calls;
    ChangeCoalescer first([&] { calls.push_back("first"); });
    ChangeCoalescer second([&] { calls.push_back("second"); });
    ChangeCoalescer third([&] { calls.push_back("third"); });
    first.request();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { calls.push_back("posted"); }, Qt::QueuedConnection);
    second.request();
    third.request();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third", "posted"}));
}

}  // namespace
}  // namespace Pravio
