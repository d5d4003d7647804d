#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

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

}  // namespace
}  // namespace Pravio
