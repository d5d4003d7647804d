/*
 * A pacer's allowance of pictures is checked against made-up time points, so no test sleeps. Each
 * test restarts a pacer, which fills it to two, takes pictures to use that up, refills as of
 * chosen moments, and then compares readiness and the remaining wait with values worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include "host/x11/CapturePacer.h"

namespace Pravio::X11 {
namespace {

using Clock = CapturePacer::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// One row of the table; the rate is in pictures per second, and the last two fields are what is
// expected after the second round of taking.
struct PacerCase {
    const char* name;
    int takenBefore;                    // right after the restart
    std::chrono::milliseconds elapsed;  // from the restart to the refill
    double rate;
    int takenAfter;
    bool ready;
    double untilReadyMs;
};

TEST(CapturePacer, AllowanceOfTwoRefilledAtTheRate) {
    // At 60 a second, 10 ms bring back 0.6 of a picture, and the missing 0.4 takes 0.4 × 1000 /
    // 60, about 6.67 ms.
    const PacerCase cases[] = {
        {"full at the start", 0, std::chrono::milliseconds(0), 60, 0, true, 0},
        {"two at once empty it", 2, std::chrono::milliseconds(0), 60, 0, false, 1000.0 / 60},
        {"part of a picture refilled", 2, std::chrono::milliseconds(10), 60, 0, false, 0.4 * 1000 / 60},
        {"one whole picture refilled", 2, std::chrono::milliseconds(500), 2, 0, true, 0},
        {"a long pause gives two, no more", 2, std::chrono::milliseconds(3600000), 60, 2, false, 1000.0 / 60},
        {"a clock going back adds nothing", 2, std::chrono::milliseconds(-5), 60, 0, false, 1000.0 / 60},
    };
    const Clock::time_point start{std::chrono::seconds(1000)};
    for (const PacerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturePacer pacer;
        pacer.restart(start);
        for (int i = 0; i < c.takenBefore; ++i) {
            ASSERT_TRUE(pacer.ready());
            pacer.take();
        }
        pacer.refill(start + c.elapsed, c.rate);
        // An hour at 60 a second would be 216000 pictures, yet after two the pacer must be empty
        // again.
        for (int i = 0; i < c.takenAfter; ++i) {
            ASSERT_TRUE(pacer.ready());
            pacer.take();
        }
        EXPECT_EQ(pacer.ready(), c.ready);
        EXPECT_NEAR(Milliseconds(pacer.untilReady(c.rate)).count(), c.untilReadyMs, 0.001);
    }
}

// A stream refills as of the moment each picture was taken, then as of now; the earlier moment
// must not make the time since it count twice.
TEST(CapturePacer, AMomentAlreadyCountedAddsNothing) {
    const Clock::time_point start{std::chrono::seconds(1000)};
    CapturePacer pacer;
    pacer.restart(start);
    pacer.take();
    pacer.take();
    pacer.refill(start + std::chrono::milliseconds(10), 60);
    // If this earlier moment moved the pacer's mark back, the next refill would add another 0.3,
    // leaving a wait of about 1.67 ms instead of 6.67.
    pacer.refill(start + std::chrono::milliseconds(5), 60);
    pacer.refill(start + std::chrono::milliseconds(10), 60);
    EXPECT_FALSE(pacer.ready());
    EXPECT_NEAR(Milliseconds(pacer.untilReady(60)).count(), 0.4 * 1000 / 60, 0.001);
}

}  // namespace
}  // namespace Pravio::X11
