#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/service/SessionTestSupport.h"
#include "shared/base/BigEndian.h"
#include "support/LogLines.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HeldLink;

constexpr std::int64_t pingSize = 24;  // header and an 8-byte number

// A session whose writes complete only when the test says so; its clocks start at a whole
// number of seconds, so steps of 1/8 s add up exactly.
struct SendRig : Testing::SessionRig<HeldLink> {
    SendRig() { link->incoming.fingerprint = Fingerprint{7}; }

    // One message of exactly `size` bytes on the wire.
    void sendBytes(std::int64_t size) {
        session->send(
            frame(MessageType::videoFrame, 1, false, Bytes(static_cast<std::size_t>(size) - headerSize)));
    }
    void pong(std::uint64_t seq) {
        Bytes body;
        appendBigEndian64(body, seq);
        feed(MessageType::pong, 0, body);
    }
    std::vector<std::uint64_t> outstanding() {
        std::vector<std::uint64_t> seqs;
        for (const auto& probe : session->sendState().probes) {
            seqs.push_back(probe.seq);
        }
        return seqs;
    }
    std::size_t pings() { return link->sentOf(MessageType::ping).size(); }

    // Leaves the estimate at exactly 1,250,000 bytes per second with a round trip of 0.25 s:
    // 312,500 bytes (the ping included) answered 0.25 s after the probe.
    void measure() {
        sendBytes(312500 - pingSize);
        session->sendProbe();
        link->complete();
        advance(250ms);
        pong(session->sendState().probeSeq);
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
        EXPECT_EQ(ClientSession::deliveryWindow(c.rttMin, c.rate), c.window) << c.rttMin << " " << c.rate;
    }
}

TEST(SendPathMayProceed, BeforeAnyPongOnlyTheByteLimitHoldsAStreamBack) {
    SendRig rig;
    Counter resumed;
    rig.sendBytes(320000);
    EXPECT_TRUE(rig.session->mayProceed(1, 320000, resumed.callback()));
    rig.sendBytes(17);
    EXPECT_FALSE(rig.session->mayProceed(1, 320000, resumed.callback()));
    const auto state = rig.session->sendState();
    EXPECT_EQ(state.bytesInFlight, 320017);
    EXPECT_EQ(rig.pings(), 0u);
    EXPECT_FALSE(state.recheckArmed);
    EXPECT_EQ(state.lowWater, 160000);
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
        SendRig rig;
        Counter resumed;
        for (const auto piece : c.pieces) {
            rig.sendBytes(piece);
        }
        ASSERT_FALSE(rig.session->mayProceed(1, c.limit, resumed.callback()));
        for (std::size_t done = 1; done <= c.pieces.size(); ++done) {
            rig.link->complete(1);
            rig.settle();
            EXPECT_EQ(resumed.calls, done >= c.releasedAfter ? 1 : 0) << c.limit << " after " << done;
        }
    }
}

TEST(SendPathMayProceed, ANewerAskReplacesTheWaitingCallbackAndEndingDropsThemAll) {
    SendRig rig;
    Counter older, newer, other;
    rig.sendBytes(400000);
    EXPECT_FALSE(rig.session->mayProceed(1, 320000, older.callback()));
    EXPECT_FALSE(rig.session->mayProceed(1, 320000, newer.callback()));
    rig.link->complete();
    rig.settle();
    EXPECT_EQ(older.calls, 0);
    EXPECT_EQ(newer.calls, 1);

    rig.sendBytes(400000);
    EXPECT_FALSE(rig.session->mayProceed(2, 320000, other.callback()));
    rig.session->close();
    rig.settle();
    rig.link->complete();
    rig.settle();
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(rig.session->sendState().bytesInFlight, 0);
}

TEST(SendPathMayProceed, AClosedWindowProbesAndTheRecheckReleasesOnceTheMeasurementIsStale) {
    SendRig rig;
    rig.measure();
    // 600,000 unacknowledged bytes against a window of 437,500.
    rig.sendBytes(600000);
    rig.link->complete();
    rig.settle();
    const auto pingsBefore = rig.pings();
    Counter resumed;
    EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, resumed.callback()));
    EXPECT_EQ(rig.pings(), pingsBefore + 1);
    EXPECT_TRUE(rig.session->sendState().recheckArmed);
    // Asking again is covered by that probe and the armed recheck.
    EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, resumed.callback()));
    EXPECT_EQ(rig.pings(), pingsBefore + 1);

    rig.advance(5000ms);
    EXPECT_EQ(resumed.calls, 0);
    rig.advance(100ms);
    EXPECT_EQ(resumed.calls, 1);
    EXPECT_FALSE(rig.session->sendState().recheckArmed);
}

TEST(SendPathPong, RemovesTheAnsweredProbeAndAllOlderOnes) {
    SendRig rig;
    for (int i = 0; i < 6; ++i) {
        rig.session->sendProbe();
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
        SendRig rig;
        rig.session->sendProbe();
        rig.feed(MessageType::pong, 0, body);
        const auto state = rig.session->sendState();
        EXPECT_FALSE(state.answersPing) << body.size();
        EXPECT_EQ(rig.outstanding(), std::vector<std::uint64_t>{1}) << body.size();
        EXPECT_TRUE(std::isinf(state.rttMin));
    }
}

TEST(SendPathProbe, KeepsAtMost256OutstandingProbes) {
    SendRig rig;
    rig.session->sendProbe();
    rig.pong(1);
    for (int i = 0; i < 257; ++i) {
        rig.session->sendProbe();
    }
    const auto seqs = rig.outstanding();
    ASSERT_EQ(seqs.size(), 256u);
    EXPECT_EQ(seqs.front(), 3u);
    EXPECT_EQ(seqs.back(), 258u);
}

TEST(SendPathProbe, AClientThatNeverAnswersGets30PingsThenOneEveryTwoSeconds) {
    SendRig rig;
    std::vector<double> at;
    for (int tick = 0; tick < 110; ++tick) {
        const auto before = rig.pings();
        rig.session->sendProbe();
        if (rig.pings() > before) {
            at.push_back(tick / 10.0);
        }
        rig.advance(100ms);
    }
    ASSERT_GE(at.size(), 33u);
    EXPECT_DOUBLE_EQ(at[29], 2.9);
    for (std::size_t i = 30; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 1.99) << i;
        EXPECT_LE(at[i] - at[i - 1], 2.11) << i;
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
        SendRig rig;
        rig.measure();
        ASSERT_EQ(rig.session->sendState().deliveryRate, 1250000) << c.name;
        rig.advance(250ms);
        // The refusal sends a probe of its own; either way 500,000 bytes go out.
        rig.sendBytes(500000 - pingSize * (c.heldBack ? 2 : 1));
        Counter resumed;
        if (c.heldBack) {
            EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, resumed.callback()));
        }
        rig.session->sendProbe();
        rig.link->complete();
        rig.advance(250ms);
        const auto before = rig.session->sendState();
        rig.pong(before.probeSeq);
        const auto after = rig.session->sendState();
        EXPECT_EQ(after.delivered - before.rateFromDelivered, 500000) << c.name;
        EXPECT_DOUBLE_EQ(after.deliveryRate, c.expectedRate) << c.name;
        EXPECT_EQ(after.rateFromDelivered, after.delivered) << c.name;
        EXPECT_DOUBLE_EQ(after.rateFromAt - before.rateFromAt, 0.5) << c.name;
    }
}

TEST(SendPathBitrate, SharesTheMeasuredRateBetweenTheStreamsAskingWhileFresh) {
    SendRig rig;
    EXPECT_FALSE(rig.session->suggestedBitrate()) << "no measurement yet";
    rig.measure();
    EXPECT_FALSE(rig.session->suggestedBitrate()) << "never held back";
    rig.sendBytes(600000);
    Counter ignored;
    EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, ignored.callback()));
    EXPECT_FALSE(rig.session->mayProceed(2, 1 << 30, ignored.callback()));
    rig.advance(750ms);
    EXPECT_EQ(rig.session->suggestedBitrate(), 4250000);
    rig.advance(500ms);
    EXPECT_EQ(rig.session->suggestedBitrate(), 8500000) << "neither stream asked within the last second";
    rig.advance(1750ms);
    EXPECT_FALSE(rig.session->suggestedBitrate()) << "held back 3 s ago";
}

TEST(SendPathLimits, APongWaitsForTheClientToReadAndAFloodOfUnreadBytesEndsTheSession) {
    struct Case {
        std::int64_t inFlight;
        bool pongs;
    };
    const Case cases[] = {{ClientSession::pongLimit, true}, {ClientSession::pongLimit + 1, false}};
    for (const auto& c : cases) {
        SendRig rig;
        rig.sendBytes(c.inFlight);
        rig.feed(MessageType::ping, 0, Bytes{1, 2});
        EXPECT_EQ(rig.link->sentOf(MessageType::pong).size(), c.pongs ? 1u : 0u) << c.inFlight;
    }

    Testing::LogLines log;
    SendRig rig;
    for (int i = 0; i < 64; ++i) {
        rig.sendBytes(1 << 20);
    }
    rig.settle();
    EXPECT_EQ(rig.host->count("gone"), 0);
    rig.sendBytes(17);
    rig.settle();
    EXPECT_EQ(rig.host->count("gone"), 1);
    EXPECT_EQ(rig.link->sent.size(), 64u);
    EXPECT_EQ(log.matching("held left more than 64 MiB unread; closing.").size(), 1u);
}

}  // namespace
}  // namespace Pravio
