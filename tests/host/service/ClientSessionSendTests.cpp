/*
 * Drives the sending side of a session over a link whose writes complete only on request. Bytes
 * count as in flight until the link takes them, and as unacknowledged until a pong answers a later
 * ping. The cases use the two counts separately: completing the link without a pong keeps the
 * window closed, while holding the link back tests the limits on bytes in flight. The rig's clock
 * is moved by hand, so delays are checked without waiting.
 */
#include <gtest/gtest.h>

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
    std::size_t pings() { return link->sentOf(MessageType::ping).size(); }

    // Leaves the estimate at 1,250,000 bytes per second with a round trip of 0.25 s, through
    // the session's own ping and the pong it reads.
    void measure() {
        // The message and the 24-byte ping make 312,500 bytes. Acknowledged after 0.25 s, they
        // give 312,500 / 0.25 = 1,250,000 bytes per second.
        sendBytes(312500 - pingSize);
        session->sendProbe();
        link->complete();
        advance(250ms);
        // The pong has to repeat the number of the ping just sent, so it is read back from the
        // session.
        pong(session->sendState().probeSeq);
    }
};

// The callback holds a pointer to its Counter, which must therefore stay in place for as long as a
// session may call it.
struct Counter {
    int calls = 0;
    std::function<void()> callback() {
        return [this] { ++calls; };
    }
};

TEST(ClientSessionSend, APingCarriesTheProbeNumberAndItsPongFeedsTheMeasurement) {
    SendRig rig;
    rig.measure();
    const auto pings = rig.link->sentOf(MessageType::ping);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].header.stream, 0);
    ASSERT_EQ(pings[0].body.size(), 8u);
    EXPECT_EQ(readBigEndianUInt64(0, pings[0].body), 1u);
    const auto state = rig.session->sendState();
    EXPECT_TRUE(state.answersPing);
    EXPECT_DOUBLE_EQ(state.rttMin, 0.25);
    EXPECT_DOUBLE_EQ(state.deliveryRate, 1250000);
    EXPECT_TRUE(state.probes.empty());
}

TEST(ClientSessionSend, AClosedWindowSendsAProbeAndTheRecheck5Point1SecondsLaterReleasesTheStream) {
    SendRig rig;
    rig.measure();
    // 600,000 unacknowledged bytes against a window of 437,500.
    rig.sendBytes(600000);
    // The link has now taken the bytes, but no pong follows, so they remain unacknowledged and it
    // is the window that refuses.
    rig.link->complete();
    rig.settle();
    const auto pingsBefore = rig.pings();
    Counter resumed;
    // A limit of 1 GiB rules out a refusal over bytes in flight.
    EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, resumed.callback()));
    EXPECT_EQ(rig.pings(), pingsBefore + 1);
    EXPECT_TRUE(rig.session->sendState().recheckArmed);
    // Asking again while the probe is unanswered sends no second ping, and the stream is still
    // called back just once below.
    EXPECT_FALSE(rig.session->mayProceed(1, 1 << 30, resumed.callback()));
    EXPECT_EQ(rig.pings(), pingsBefore + 1);

    rig.advance(5000ms);
    EXPECT_EQ(resumed.calls, 0);
    rig.advance(100ms);
    EXPECT_EQ(resumed.calls, 1);
    EXPECT_FALSE(rig.session->sendState().recheckArmed);
}

TEST(ClientSessionSend, AStreamThatAskedIsReleasedWhenTheLinkTakesTheBytes) {
    SendRig rig;
    Counter resumed;
    rig.sendBytes(400000);
    // 400,000 bytes in flight exceed the limit of 320,000 given here.
    EXPECT_FALSE(rig.session->mayProceed(1, 320000, resumed.callback()));
    rig.settle();
    EXPECT_EQ(resumed.calls, 0);
    rig.link->complete();
    rig.settle();
    EXPECT_EQ(resumed.calls, 1);
    EXPECT_EQ(rig.session->bytesInFlight(), 0);
}

TEST(ClientSessionSend, EndingDropsTheWaitingStreams) {
    SendRig rig;
    Counter resumed;
    rig.sendBytes(400000);
    EXPECT_FALSE(rig.session->mayProceed(2, 320000, resumed.callback()));
    // Closing comes before the link completes: in the other order the completion would release the
    // stream.
    rig.session->close();
    rig.settle();
    rig.link->complete();
    rig.settle();
    EXPECT_EQ(resumed.calls, 0);
    EXPECT_EQ(rig.session->sendState().bytesInFlight, 0);
}

TEST(ClientSessionSend, APongWaitsForTheClientToReadAndAFloodOfUnreadBytesEndsTheSession) {
    struct Case {
        std::int64_t inFlight;
        bool pongs;
    };
    // The limit itself is still allowed; one byte more holds the pong back.
    const Case cases[] = {{SendPath::pongLimit, true}, {SendPath::pongLimit + 1, false}};
    for (const auto& c : cases) {
        SendRig rig;
        rig.sendBytes(c.inFlight);
        rig.feed(MessageType::ping, 0, Bytes{1, 2});
        EXPECT_EQ(rig.link->sentOf(MessageType::pong).size(), c.pongs ? 1u : 0u) << c.inFlight;
    }

    Testing::LogLines log;
    SendRig rig;
    // 64 messages of 1 MiB reach 64 MiB exactly, which is still allowed. The next message, a
    // 16-byte header and one byte of body, crosses the limit and is not handed to the link.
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
