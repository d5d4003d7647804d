#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/service/SendPath.h"
#include "shared/base/BigEndian.h"

namespace Pravio {
namespace {

constexpr std::int64_t pingSize = 24;  // header and an 8-byte number

// One send path and the link in front of it, played by the test: messages stay unsent until the
// test completes them, and the clock moves only in steps of 1/8 s, so times add up exactly.
struct Path {
    SendPath path;
    double now = 1000;
    std::deque<std::int64_t> unsent;

    Path() { run(path.linked(now)); }

    static void run(SendPath::Resumes resumes) {
        for (auto& resume : resumes) {
            resume();
        }
    }
    void sendBytes(std::int64_t size) {
        ASSERT_TRUE(path.queue(size, std::nullopt, now));
        unsent.push_back(size);
    }
    // Sends a ping as the session does; its number, or none when the path held it back.
    std::optional<std::uint64_t> probe() {
        const auto seq = path.nextProbe(now);
        if (seq) {
            EXPECT_TRUE(path.queue(pingSize, seq, now));
            unsent.push_back(pingSize);
        }
        return seq;
    }
    // The link takes the oldest `count` messages (all when none is given).
    void complete(std::optional<std::size_t> count = std::nullopt) {
        for (std::size_t n = count.value_or(unsent.size()); n > 0 && !unsent.empty(); --n) {
            const auto size = unsent.front();
            unsent.pop_front();
            run(path.taken(size, now));
        }
    }
    void pong(std::uint64_t seq) {
        Bytes body;
        appendBigEndian64(body, seq);
        run(path.pong(body, now));
    }
    // Asks as a stream does, sending the probe the path asks for.
    SendPath::Answer ask(std::uint16_t stream, std::int64_t limit, std::function<void()> resume) {
        const auto answer = path.mayProceed(stream, limit, std::move(resume), now);
        if (answer.probe) {
            probe();
        }
        return answer;
    }
    std::vector<std::uint64_t> outstanding() {
        std::vector<std::uint64_t> seqs;
        for (const auto& probe : path.state().probes) {
            seqs.push_back(probe.seq);
        }
        return seqs;
    }

    // Leaves the estimate at exactly 1,250,000 bytes per second with a round trip of 0.25 s:
    // 312,500 bytes (the ping included) answered 0.25 s after the probe.
    void measure() {
        sendBytes(312500 - pingSize);
        const auto seq = probe();
        complete();
        now += 0.25;
        pong(seq.value_or(0));
    }
};

struct Counter {
    int calls = 0;
    std::function<void()> callback() {
        return [this] { ++calls; };
    }
};

TEST(SendPathWindow, IsTheRoundTripPlusATenthOfTheRateAndNeverBelow32KiB) {
    struct Case {
        double rttMin;
        double rate;
        std::int64_t window;
    };
    const Case cases[] = {
        {0.02, 1000000, 120000},
        {0.02, 100000, 32768},
        {std::numeric_limits<double>::infinity(), 1000000, 100000},
        {0.25, 0, 32768},
        {1e9, 1e12, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SendPath::deliveryWindow(c.rttMin, c.rate), c.window) << c.rttMin << " " << c.rate;
    }
}

TEST(SendPathMayProceed, BeforeAnyPongOnlyTheByteLimitHoldsAStreamBack) {
    Path rig;
    Counter resumed;
    rig.sendBytes(320000);
    EXPECT_TRUE(rig.ask(1, 320000, resumed.callback()).proceed);
    rig.sendBytes(17);
    const auto answer = rig.ask(1, 320000, resumed.callback());
    EXPECT_FALSE(answer.proceed);
    // The window is open: nothing to probe for and nothing to recheck.
    EXPECT_FALSE(answer.probe);
    EXPECT_FALSE(answer.armRecheck);
    const auto state = rig.path.state();
    EXPECT_EQ(state.bytesInFlight, 320017);
    EXPECT_EQ(state.probeSeq, 0u);
    EXPECT_FALSE(state.recheckArmed);
    EXPECT_EQ(state.lowWater, 160000);
    EXPECT_EQ(state.waiting, 1u);
}

TEST(SendPathMayProceed, UntilTheLinkIsThereEveryStreamWaitsAndTheLinkReleasesThem) {
    SendPath path;
    Counter first, second;
    const auto answer = path.mayProceed(1, 1 << 30, first.callback(), 1000);
    EXPECT_FALSE(answer.proceed);
    EXPECT_FALSE(answer.probe);
    EXPECT_FALSE(answer.armRecheck);
    EXPECT_FALSE(path.mayProceed(2, 1 << 30, second.callback(), 1000).proceed);
    EXPECT_EQ(first.calls + second.calls, 0);
    for (auto& resume : path.linked(1000)) {
        resume();
    }
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(path.mayProceed(1, 1 << 30, first.callback(), 1000).proceed);
}

TEST(SendPathMayProceed, AWaitingStreamIsReleasedOnlyBelowTheLowWaterOr64KiB) {
    struct Case {
        std::int64_t limit;
        std::vector<std::int64_t> pieces;  // messages in flight, completed oldest first
        std::size_t releasedAfter;         // completions until the stream may go on
    };
    const Case cases[] = {
        {320000, {80004, 80004, 80004, 80004}, 3},  // 160008 left after two: not yet below 160000
        {100000, {60000, 60000}, 1},                // low water 50000; 60000 is below 65536
    };
    for (const auto& c : cases) {
        Path rig;
        Counter resumed;
        for (const auto piece : c.pieces) {
            rig.sendBytes(piece);
        }
        ASSERT_FALSE(rig.ask(1, c.limit, resumed.callback()).proceed);
        for (std::size_t done = 1; done <= c.pieces.size(); ++done) {
            rig.complete(1);
            EXPECT_EQ(resumed.calls, done >= c.releasedAfter ? 1 : 0) << c.limit << " after " << done;
        }
    }
}

TEST(SendPathMayProceed, TheLowWaterIsHalfTheSmallestLimitOfTheStreamsWaiting) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint16_t, std::int64_t>> asks;  // stream, limit, in order
        std::int64_t lowWater;
    };
    const Case cases[] = {
        {"one stream: its newest limit", {{1, 200000}, {1, 400000}}, 200000},
        {"two streams: the smaller half", {{1, 200000}, {2, 400000}}, 100000},
        {"two streams, smaller second", {{1, 400000}, {2, 200000}}, 100000},
    };
    for (const auto& c : cases) {
        Path rig;
        Counter ignored;
        rig.sendBytes(500000);
        for (const auto& [stream, limit] : c.asks) {
            ASSERT_FALSE(rig.ask(stream, limit, ignored.callback()).proceed) << c.name;
        }
        EXPECT_EQ(rig.path.state().lowWater, c.lowWater) << c.name;
    }
}

TEST(SendPathMayProceed, ANewerAskReplacesTheWaitingCallbackAndEndingDropsThemAll) {
    Path rig;
    Counter older, newer, other, late;
    rig.sendBytes(400000);
    EXPECT_FALSE(rig.ask(1, 320000, older.callback()).proceed);
    EXPECT_FALSE(rig.ask(1, 320000, newer.callback()).proceed);
    EXPECT_EQ(rig.path.state().waiting, 1u);
    rig.complete();
    EXPECT_EQ(older.calls, 0);
    EXPECT_EQ(newer.calls, 1);

    rig.sendBytes(400000);
    EXPECT_FALSE(rig.ask(2, 320000, other.callback()).proceed);
    const auto dropped = rig.path.end();
    EXPECT_EQ(dropped.size(), 1u);
    // Once ended, nothing waits: an ask over the limit is refused and not kept.
    EXPECT_FALSE(rig.ask(3, 320000, late.callback()).proceed);
    EXPECT_EQ(rig.path.state().waiting, 0u);
    rig.complete();
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(late.calls, 0);
    EXPECT_EQ(rig.path.state().bytesInFlight, 0);
}

TEST(SendPathMayProceed, AClosedWindowAsksForOneProbeAndOneRecheckThatReleasesOnceTheMeasurementIsStale) {
    Path rig;
    rig.measure();
    // 600,000 unacknowledged bytes against a window of 437,500.
    rig.sendBytes(600000);
    rig.complete();
    Counter resumed;
    const auto first = rig.ask(1, 1 << 30, resumed.callback());
    EXPECT_FALSE(first.proceed);
    EXPECT_TRUE(first.probe);
    EXPECT_TRUE(first.armRecheck);
    EXPECT_TRUE(rig.path.state().recheckArmed);
    // Asking again is covered by that probe and the armed recheck.
    const auto again = rig.ask(1, 1 << 30, resumed.callback());
    EXPECT_FALSE(again.probe);
    EXPECT_FALSE(again.armRecheck);

    const double probed = rig.now;
    rig.now = probed + 4.875;
    rig.path.recheck(rig.now);
    EXPECT_EQ(resumed.calls, 0);
    EXPECT_FALSE(rig.path.state().recheckArmed);
    rig.now = probed + 5;
    for (auto& resume : rig.path.recheck(rig.now)) {
        resume();
    }
    EXPECT_EQ(resumed.calls, 1);
}

TEST(SendPathPong, RemovesTheAnsweredProbeAndAllOlderOnes) {
    Path rig;
    for (int i = 0; i < 6; ++i) {
        rig.probe();
    }
    rig.pong(2);
    EXPECT_EQ(rig.outstanding(), (std::vector<std::uint64_t>{3, 4, 5, 6}));
    rig.pong(5);
    EXPECT_EQ(rig.outstanding(), (std::vector<std::uint64_t>{6}));
}

TEST(SendPathPong, APongOfTheWrongLengthOrForNoOutstandingProbeChangesNothing) {
    const Bytes bodies[] = {
        Bytes(7, 0),
        {0, 0, 0, 0, 0, 0, 0, 9},
        {0, 0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const auto& body : bodies) {
        Path rig;
        rig.probe();
        rig.now += 0.25;
        EXPECT_TRUE(rig.path.pong(body, rig.now).empty()) << body.size();
        const auto state = rig.path.state();
        EXPECT_FALSE(state.answersPing) << body.size();
        EXPECT_EQ(rig.outstanding(), std::vector<std::uint64_t>{1}) << body.size();
        EXPECT_TRUE(std::isinf(state.rttMin));
        EXPECT_EQ(state.delivered, 0);
    }
}

TEST(SendPathPong, TheSmallestRoundTripIsKept) {
    Path rig;
    const double trips[] = {0.5, 0.125, 0.25};
    for (const double trip : trips) {
        const auto seq = rig.probe();
        rig.now += trip;
        rig.pong(seq.value_or(0));
    }
    EXPECT_EQ(rig.path.state().rttMin, 0.125);
}

TEST(SendPathProbe, KeepsAtMost256OutstandingProbes) {
    Path rig;
    rig.probe();
    rig.pong(1);
    for (int i = 0; i < 257; ++i) {
        rig.probe();
    }
    const auto seqs = rig.outstanding();
    ASSERT_EQ(seqs.size(), 256u);
    EXPECT_EQ(seqs.front(), 3u);
    EXPECT_EQ(seqs.back(), 258u);
}

TEST(SendPathProbe, AClientThatNeverAnswersGets30PingsThenOneEveryTwoSeconds) {
    Path rig;
    const double start = rig.now;
    std::vector<double> at;
    for (int tick = 0; tick < 90; ++tick) {
        rig.now = start + tick / 8.0;
        if (rig.probe()) {
            at.push_back(tick / 8.0);
        }
    }
    ASSERT_EQ(at.size(), 33u);
    EXPECT_EQ(at[29], 29 / 8.0);
    for (std::size_t i = 30; i < at.size(); ++i) {
        EXPECT_EQ(at[i] - at[i - 1], 2.0) << i;
    }
}

TEST(SendPathProbe, AClientThatAnsweredOnceIsNeverLimited) {
    Path rig;
    rig.pong(rig.probe().value_or(0));
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(rig.probe()) << i;
    }
}

TEST(SendPathRate, ALowerSampleCountsOnlyWhileTheClientHeldTheStreamsBack) {
    struct Case {
        std::string name;
        bool heldBack;  // a stream was refused 0.25 s before the pong
        double expectedRate;
    };
    // The second sample: 500,000 bytes over the 0.5 s since the first pong, 1,000,000 per second.
    const Case cases[] = {
        {"not held back: only rises", false, 1250000},
        {"held back: blended", true, 0.3 * 1000000 + 0.7 * 1250000},
    };
    for (const auto& c : cases) {
        Path rig;
        rig.measure();
        ASSERT_EQ(rig.path.state().deliveryRate, 1250000) << c.name;
        rig.now += 0.25;
        // The refusal sends a probe of its own; either way 500,000 bytes go out.
        rig.sendBytes(500000 - pingSize * (c.heldBack ? 2 : 1));
        Counter resumed;
        if (c.heldBack) {
            EXPECT_FALSE(rig.ask(1, 1 << 30, resumed.callback()).proceed);
        }
        const auto seq = rig.probe();
        rig.complete();
        rig.now += 0.25;
        const auto before = rig.path.state();
        rig.pong(seq.value_or(0));
        const auto after = rig.path.state();
        EXPECT_EQ(after.delivered - before.rateFromDelivered, 500000) << c.name;
        EXPECT_DOUBLE_EQ(after.deliveryRate, c.expectedRate) << c.name;
        EXPECT_EQ(after.rateFromDelivered, after.delivered) << c.name;
        EXPECT_DOUBLE_EQ(after.rateFromAt - before.rateFromAt, 0.5) << c.name;
    }
}

// After a spell of more than a second with nothing to answer, the interval starts again with the
// next probe: the spell says nothing of how fast the client receives, and a stream starting after
// it must not be cut to what trickled through meanwhile. A shorter pause stays in the interval.
TEST(SendPathRate, AProbeAfterAQuietSpellStartsTheIntervalAgain) {
    struct Case {
        std::string name;
        double quiet;       // from the first pong to the next bytes
        double intervalAt;  // where the second interval starts, after the first pong
        double sampleRate;  // 500,000 bytes over the interval to the pong 0.125 s after the bytes
    };
    const Case cases[] = {
        {"half a second: one interval", 0.5, 0, 500000 / 0.625},
        {"eight seconds: a new one", 8, 8, 500000 / 0.125},
    };
    for (const auto& c : cases) {
        Path rig;
        rig.measure();
        const double firstPong = rig.now;
        rig.now += c.quiet;
        // A stream held back by the window (437,500 bytes) sends a probe of its own.
        rig.sendBytes(500000 - pingSize * 2);
        Counter resumed;
        EXPECT_FALSE(rig.ask(1, 1 << 30, resumed.callback()).proceed) << c.name;
        EXPECT_DOUBLE_EQ(rig.path.state().rateFromAt, firstPong + c.intervalAt) << c.name;
        const auto seq = rig.probe();
        rig.complete();
        rig.now += 0.125;
        rig.pong(seq.value_or(0));
        // Held back: the sample is believed, higher or lower.
        EXPECT_DOUBLE_EQ(rig.path.state().deliveryRate, 0.3 * c.sampleRate + 0.7 * 1250000) << c.name;
    }
}

TEST(SendPathBitrate, SharesTheMeasuredRateBetweenTheStreamsAskingWhileFresh) {
    Path rig;
    EXPECT_FALSE(rig.path.suggestedBitrate(rig.now)) << "no measurement yet";
    rig.measure();
    EXPECT_FALSE(rig.path.suggestedBitrate(rig.now)) << "never held back";
    rig.sendBytes(600000);
    Counter ignored;
    EXPECT_FALSE(rig.ask(1, 1 << 30, ignored.callback()).proceed);
    EXPECT_FALSE(rig.ask(2, 1 << 30, ignored.callback()).proceed);
    rig.now += 0.75;
    EXPECT_EQ(rig.path.suggestedBitrate(rig.now), 4250000);
    rig.now += 0.5;
    EXPECT_EQ(rig.path.suggestedBitrate(rig.now), 8500000) << "neither stream asked within the last second";
    rig.now += 1.75;
    EXPECT_FALSE(rig.path.suggestedBitrate(rig.now)) << "held back 3 s ago";
}

TEST(SendPathBitrate, AStaleMeasurementSuggestsNothing) {
    Path rig;
    rig.measure();
    rig.sendBytes(600000);
    Counter ignored;
    EXPECT_FALSE(rig.ask(1, 1 << 30, ignored.callback()).proceed);
    const auto outstanding = rig.path.state().probes;
    ASSERT_EQ(outstanding.size(), 1u);
    // Held back again just before the probe is 5 s old, and just after.
    rig.now = outstanding.front().at + 4.875;
    EXPECT_FALSE(rig.ask(1, 1 << 30, ignored.callback()).proceed);
    EXPECT_EQ(rig.path.suggestedBitrate(rig.now), 8500000);
    rig.now = outstanding.front().at + 5;
    EXPECT_FALSE(rig.path.suggestedBitrate(rig.now));
}

TEST(SendPathLimits, PastEightMiBInFlightOnlyKeyFramesGoOut) {
    const struct {
        std::int64_t inFlight;
        bool takesKey, takesDelta;
    } cases[] = {
        {0, true, true},
        {SendPath::dropLimit, true, true},
        {SendPath::dropLimit + 1, true, false},
        {SendPath::unsentLimit, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inFlight);
        SendPath path;
        if (c.inFlight > 0) {
            ASSERT_TRUE(path.queue(c.inFlight, std::nullopt, 1000));
        }
        EXPECT_EQ(path.takesFrame(true), c.takesKey);
        EXPECT_EQ(path.takesFrame(false), c.takesDelta);
    }
    // Once the link has taken the bytes, frames go out again.
    SendPath path;
    ASSERT_TRUE(path.queue(SendPath::dropLimit + 1, std::nullopt, 1000));
    ASSERT_FALSE(path.takesFrame(false));
    path.taken(SendPath::dropLimit + 1, 1000);
    EXPECT_TRUE(path.takesFrame(false));
}

TEST(SendPathLimits, NoMoreThan64MiBAreLeftUnsentAndARefusedMessageIsNotCounted) {
    SendPath path;
    EXPECT_TRUE(path.queue(SendPath::unsentLimit - 17, std::nullopt, 1000));
    EXPECT_TRUE(path.queue(17, std::nullopt, 1000));
    EXPECT_FALSE(path.queue(1, std::uint64_t{1}, 1000));
    const auto state = path.state();
    EXPECT_EQ(state.bytesInFlight, SendPath::unsentLimit);
    EXPECT_EQ(state.sentTotal, SendPath::unsentLimit);
    EXPECT_TRUE(state.probes.empty());
}

}  // namespace
}  // namespace Pravio
