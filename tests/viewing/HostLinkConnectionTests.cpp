/*
 * Drives a link against a scripted TLS peer from greeting to close: what is sent first, which keys
 * and IDs are accepted, how pings are answered, what oversized, undecodable or stalled input does,
 * and how goodbyes and waits end. Network traffic runs in real time and is awaited with pumpUntil,
 * while delays on the main queue are stepped with main.advance, so a test can pass a long wait at
 * once. Tests that act before the welcome use dial and play the peer's part by hand. Those that
 * need an established link use welcomed, saving the peer first where it claims to be paired.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shared/base/Base64URL.h"
#include "shared/base/BigEndian.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/TextFocus.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Header.h"
#include "shared/wire/Protocol.h"
#include "support/SilentHost.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/HostConnection.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::pumpUntil;
using Testing::TestPeer;

// Flushes first, so that lines still held back are in the file when it is read. The result is the
// whole file as it stands, not just the lines since the last call.
std::string viewerLogText() {
    flushViewerLog();
    std::ifstream file(*viewerLogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes a frame with an empty body and overwrites its leading big-endian length, so it announces a
// body that isn't there. A length of 1000 becomes the bytes 00 00 03 E8.
Bytes header(MessageType type, std::uint16_t stream, std::uint32_t length) {
    Bytes bytes = frame(type, stream, false, {});
    bytes[0] = static_cast<std::uint8_t>(length >> 24);
    bytes[1] = static_cast<std::uint8_t>(length >> 16);
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    return bytes;
}

struct HostLinkConnection : Testing::ViewerFixture {};

TEST_F(HostLinkConnection, GreetingIsTheFirstMessageAndTheClientKeyIsPresented) {
    TestPeer peer;
    auto link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    EXPECT_EQ(peer.clientFingerprint(), client.fingerprint);
    // Takes whatever message came first rather than looking for a greeting, so anything sent ahead
    // of it fails the type check.
    auto first = peer.next(main);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.rawType, code(MessageType::greet));
    EXPECT_EQ(first->header.stream, 0);
    const auto greeting = decodeJSON<Greeting>(ByteView(first->body));
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->protocol, 2);
    EXPECT_EQ(greeting->platform, "linux");
    EXPECT_FALSE(greeting->name.empty());
    // The order counts as well as the contents: hevc is offered ahead of h264 when nothing narrows
    // the choice.
    EXPECT_EQ(greeting->codecs, (std::vector<std::string>{"hevc", "h264"}));
    EXPECT_EQ(greeting->features,
              (std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus"}));
    EXPECT_EQ(link->key(), "127.0.0.1:" + std::to_string(peer.port()));
    // No welcome has named the host yet, so the address stands in for its name.
    EXPECT_EQ(link->name(), link->key());
    // The peer can have the greeting before the main queue has been told of the host's key, so
    // this one is awaited.
    EXPECT_TRUE(pumpUntil(main, [&] { return link->hostFingerprint() == peer.fingerprint(); }));
}

// The benchmarks hold a viewer to one codec to set the two side by side on one host; a value that
// names no codec of the viewer's leaves the greeting as it is.
TEST_F(HostLinkConnection, GreetingOffersTheCodecsTheEnvironmentHoldsItTo) {
    // The order of the value is kept and a repeat is dropped: "h264,hevc,h264" offers h264, then
    // hevc.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"hevc", {"hevc"}},        {"h264", {"h264"}},     {"h264,hevc,h264", {"h264", "hevc"}},
        {"vp9", {"hevc", "h264"}}, {"", {"hevc", "h264"}},
    };
    for (const auto& [value, codecs] : cases) {
        // Each value is set before the dial, so that the greeting of this round is made under it.
        SCOPED_TRACE(value);
        ::setenv("PRAVIO_VIEWER_CODECS", value, 1);
        TestPeer peer;
        auto link = dial(peer);
        ASSERT_TRUE(peer.accept(main));
        auto first = peer.next(main);
        ::unsetenv("PRAVIO_VIEWER_CODECS");
        // Checked only once the variable is unset again, so a failure here can't carry the value
        // into later tests.
        ASSERT_TRUE(first);
        const auto greeting = decodeJSON<Greeting>(ByteView(first->body));
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->codecs, codecs);
    }
}

TEST_F(HostLinkConnection, PingIsAnsweredWithItsOwnBytesWhileTheMainQueueIsIdle) {
    TestPeer peer;
    auto link = welcomed(peer, false);
    // Eight different bytes, so an answer that swapped or cut any of them would not compare equal.
    const Bytes probe = pingBody(0x0102030405060708);
    peer.send(MessageType::ping, 0, probe);
    // The main queue is not run here: the answer must come from the network queue alone.
    std::optional<Testing::Received> pong;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pong && std::chrono::steady_clock::now() < deadline) {
        for (auto& message : peer.drain()) {
            if (message.header.rawType == code(MessageType::pong)) {
                pong = message;
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.stream, 0);
    EXPECT_EQ(pong->body, probe);
}

TEST_F(HostLinkConnection, LinkPingsTheHostWithItsClock) {
    TestPeer peer;
    auto link = welcomed(peer, false);
    std::optional<Testing::Received> ping;
    // The peer sends no ping of its own here: the link has to start one by itself within five
    // seconds.
    ASSERT_TRUE(pumpUntil(
        main,
        [&] {
            for (auto& message : peer.drain()) {
                if (message.header.rawType == code(MessageType::ping)) {
                    ping = message;
                }
            }
            return ping.has_value();
        },
        5s));
    const auto sent = parsePingBody(ping->body);
    ASSERT_TRUE(sent);
    // Both ends run on one machine and share its clock. The tolerance is in microseconds, so 5e6
    // allows five seconds between sending and checking.
    EXPECT_NEAR(static_cast<double>(*sent), static_cast<double>(nowMicros()), 5e6);
}

TEST_F(HostLinkConnection, PongsStopWhileTheHostDoesNotReadThem) {
    TestPeer peer;
    auto link = dial(peer);
    // The last argument keeps the peer from reading until startReading is called, so the pongs
    // have nowhere to go.
    ASSERT_TRUE(peer.accept(main, 10s, false));
    // The host sends large pings and reads nothing until all of them are out: every pong we answer
    // piles up on our side, which must stop answering instead of queuing without end.
    constexpr int pings = 80;
    // One MiB each, so 80 pings would call for 80 MiB of pongs, far more than socket buffers are
    // expected to swallow.
    const Bytes probe(1048576, 0x5A);
    // Shared with the send callbacks, so one that finishes after the test has left still finds its
    // mailbox.
    auto sent = std::make_shared<Testing::Mailbox<int>>();
    for (int i = 0; i < pings; ++i) {
        peer.link()->send(frame(MessageType::ping, 0, false, probe),
                          [sent, i](std::error_code) { sent->push(i); });
    }
    for (int i = 0; i < pings; ++i) {
        // One pop for each send: after the loop all 80 pings have left the peer, in whatever order
        // the completions came.
        ASSERT_TRUE(sent->pop(30s));
    }
    // Gives the viewer time to take in the last pings while its pongs are still blocked.
    std::this_thread::sleep_for(500ms);
    peer.startReading();
    int pongs = 0;
    std::this_thread::sleep_for(1s);
    // Each large pong sets the count back, so the loop ends after about a second without one, not
    // after a fixed time.
    for (int quiet = 0; quiet < 10; ++quiet) {
        for (auto& message : peer.drain()) {
            if (message.header.rawType == code(MessageType::pong) && message.body.size() == probe.size()) {
                ++pongs;
                quiet = 0;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(pongs, 0);
    // Some pongs must get through, but fewer than 40 of the 80: the rest were left unanswered
    // while nothing was read.
    EXPECT_LT(pongs, pings / 2);
    // The connection is still usable once the host reads again.
    peer.send(MessageType::ping, 0, pingBody(9));
    ASSERT_TRUE(pumpUntil(main, [&] {
        for (auto& message : peer.drain()) {
            if (message.header.rawType == code(MessageType::pong) && message.body == pingBody(9)) {
                return true;
            }
        }
        return false;
    }));
}

// Each length is one byte over its limit: 4 MiB is 4194304 and 32 MiB is 33554432. An unknown type
// is held to the smaller limit, as the lists are.
TEST_F(HostLinkConnection, OversizedAnnouncementEndsTheLink) {
    struct Case {
        const char* name;
        MessageType type;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"a list over 4 MiB", MessageType::displays, 4194305},
        {"a video frame over 32 MiB", MessageType::videoFrame, 33554433},
        {"an unknown type over 4 MiB", MessageType(0x7F), 4194305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer peer;
        saveHost(peer);
        auto link = welcomed(peer, true);
        // Only the header goes out. The link has to end on the announced length alone, without
        // waiting for a body that never comes.
        peer.sendRaw(header(c.type, 0, c.length));
        ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
        EXPECT_EQ(link->status(), "That isn\u2019t a Pravio device.");
        // Even a link that had been connected doesn't dial again after this, unlike one whose
        // connection merely broke.
        EXPECT_FALSE(link->isRetrying());
    }
}

TEST_F(HostLinkConnection, AnswerWithAnotherKeyIsRefusedWithoutRetry) {
    TestPeer peer;
    // A well-formed fingerprint, but of an identity the peer doesn't hold.
    const Fingerprint other = *Testing::fingerprintOf(Testing::makeTestIdentity());
    struct Case {
        const char* name;
        std::string fingerprint;
    };
    // The last one decodes without error but gives 20 bytes where a fingerprint has 32, so
    // decoding alone is not enough to accept a pin.
    const Case cases[] = {
        {"saved with another key", Base64URL::encode(other)},
        // A saved record whose fingerprint can't be read pins nothing: it must not trust any key.
        {"saved fingerprint unreadable", "not*base64url"},
        {"saved fingerprint too short", Base64URL::encode(Bytes(20, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host ID is the same in each round, so the record under test takes the place of the
        // previous one.
        viewer->saveHost({peer.hostID(), "Saved Host", c.fingerprint, "linux"});
        Found found = Found::ofAddress("127.0.0.1", peer.port());
        // A key of its own for each case sets its link apart from those that earlier rounds left
        // closed.
        found.key = std::string("service ") + c.name;
        // With the host ID known before the dial, the saved record can be looked up and its key
        // demanded during TLS, ahead of any welcome.
        found.hostID = peer.hostID();
        auto link = viewer->connect(found);
        // The saved name is there at once, before the host has answered.
        EXPECT_EQ(link->name(), "Saved Host");
        ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
        EXPECT_EQ(link->status(), "Answered with another key. Forget it and pair again.");
        EXPECT_FALSE(link->isRetrying());
        EXPECT_FALSE(link->hasConnection());
    }
}

TEST_F(HostLinkConnection, NoClientKeyClosesWithoutDialing) {
    Viewer::Options options;
    // An identity that can't be loaded is told by an empty result, and the viewer must still be
    // built and usable.
    options.loadIdentity = [] { return std::optional<Identity>(); };
    auto keyless = Viewer::make(*defaults, main, std::move(options));
    auto link = keyless->connectToAddress("127.0.0.1", 9);
    // Checked without running the main queue: the link is already closed when connectToAddress
    // returns, so nothing needs to listen on the port.
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_EQ(link->status(), "No Pravio key on this device.");
    EXPECT_FALSE(link->hasConnection());
}

TEST_F(HostLinkConnection, WelcomeWithAnotherHostIDIsRefused) {
    TestPeer peer;
    auto link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    Welcome welcome = peer.welcome(true, "Impostor");
    // A proper ID made from a different key, so the welcome decodes and only the comparison with
    // the key shown in TLS can refuse it.
    welcome.hostID = hostID(*Testing::fingerprintOf(Testing::makeTestIdentity()));
    peer.sendJSON(MessageType::welcome, welcome);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Impostor sent an ID that doesn\u2019t match its key.");
    // The refusal comes before anything is stored, although the welcome claimed to be paired.
    EXPECT_TRUE(viewer->saved().empty());
}

TEST_F(HostLinkConnection, PairedWelcomeFromAKnownKeyConnectsAndSavesUnderTheKeysID) {
    TestPeer peer;
    saveHost(peer);
    auto link = welcomed(peer, true);
    EXPECT_EQ(link->status(), "");
    // Still one record: connecting updates the saved host instead of adding a second.
    ASSERT_EQ(viewer->saved().size(), 1u);
    EXPECT_EQ(viewer->saved()[0].hostID, peer.hostID());
    EXPECT_EQ(viewer->saved()[0].fingerprint, Base64URL::encode(peer.fingerprint()));
    // 32 bytes are 256 bits, and at 6 bits a character without padding that takes 43 characters.
    EXPECT_EQ(viewer->saved()[0].fingerprint.size(), 43u);
}

// The host believes it is paired, but the viewer holds no key to prove it. The viewer tells it
// "removed", so that it drops its side too, and then starts over with a fresh pairing. Both ways
// of lacking the record must end alike.
TEST_F(HostLinkConnection, PairedClaimWithoutProofIsTreatedAsAForgottenHost) {
    struct Case {
        const char* name;
        bool markedForgotten;
    };
    for (const Case c : {Case{"never saved", false}, Case{"forgotten by the user", true}}) {
        SCOPED_TRACE(c.name);
        TestPeer peer;
        if (c.markedForgotten) {
            viewer->markForgotten(peer.hostID(), true);
        }
        auto link = dial(peer);
        ASSERT_TRUE(peer.accept(main));
        ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
        peer.sendJSON(MessageType::welcome, peer.welcome(true));
        auto farewell = peer.nextOf(main, MessageType::farewell);
        ASSERT_TRUE(farewell);
        EXPECT_EQ(decodeJSON<Farewell>(ByteView(farewell->body)), (Farewell{"removed", std::nullopt}));
        // The claim neither connects nor closes the link, which stays in this phase through the
        // second dial.
        EXPECT_EQ(link->phase(), HostLink::Phase::connecting);
        // The mark has served once the host was told, and must not linger to affect the pairing
        // that follows.
        EXPECT_FALSE(viewer->isForgotten(peer.hostID()));
        EXPECT_TRUE(viewer->saved().empty());

        // 0.3 s later it dials again without a pin; the host, having dropped us, asks for a code.
        main.advance(300ms);
        ASSERT_TRUE(peer.accept(main));
        ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
        peer.sendJSON(MessageType::welcome, peer.welcome(false));
        // This time the host doesn't claim to be paired, so the link goes on to ask for a code.
        ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::pairing; }));
        EXPECT_TRUE(viewer->saved().empty());
    }
}

TEST_F(HostLinkConnection, HostThatKeepsClaimingPairedIsDropped) {
    TestPeer peer;
    auto link = dial(peer);
    // The first round gets the farewell and a new dial after 300 ms. The second makes the same
    // claim again, and the link gives up instead of dialing round and round.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(peer.accept(main));
        ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
        peer.sendJSON(MessageType::welcome, peer.welcome(true));
        if (round == 0) {
            ASSERT_TRUE(peer.nextOf(main, MessageType::farewell));
            main.advance(300ms);
        }
    }
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Pairing failed.");
    EXPECT_TRUE(viewer->saved().empty());
}

TEST_F(HostLinkConnection, UndecodableBodiesAreDroppedWithALogLineAndChangeNothing) {
    TestPeer peer;
    saveHost(peer);
    auto link = welcomed(peer, true);
    Displays displays;
    // One good display comes first, so the check at the end shows that a broken list didn't wipe
    // what was there.
    displays.displays.push_back({7, "Main", 1920, 1080, 1, true, std::nullopt, std::nullopt});
    peer.sendJSON(MessageType::displays, displays);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->displays().size() == 1; }));

    struct Case {
        MessageType type;
        const char* body;
        const char* logged;
    };
    const Case cases[] = {
        {MessageType::welcome, "{\"hostID\": 5}", "welcome body does not decode"},
        {MessageType::pairOutcome, "[]", "pairing outcome body does not decode"},
        {MessageType::displays, "{\"displays\": {}}", "displays body does not decode"},
        {MessageType::windows, "not json", "windows body does not decode"},
        {MessageType::apps, "{\"apps\": [{\"id\": 1}]}", "apps body does not decode"},
        {MessageType::cursorShape, "{\"png\": \"\"}", "cursor shape body does not decode"},
        {MessageType::textFocus, "{\"editing\": \"yes\"}", "text focus body does not decode"},
        {MessageType::streamState, "\xff\xfe", "stream state body does not decode"},
        {MessageType::thumbnail, "\x00\x00\x00\x01", "thumbnail body does not decode"},
        {MessageType::appIcon,
         "\x00\x05"
         "ab",
         "application icon body does not decode"},
    };
    for (const Case& c : cases) {
        // The measured length stops at the first zero byte. The thumbnail body begins with one, so
        // it measures 0 and its four bytes are added by hand.
        peer.send(c.type, 0,
                  asBytes(std::string_view(c.body, std::char_traits<char>::length(c.body) +
                                                       (c.type == MessageType::thumbnail ? 4 : 0))));
    }
    // A welcome that speaks another protocol is ignored too.
    Welcome future = peer.welcome(false);
    // The viewer greets with protocol 2. The body is otherwise a good welcome, so the protocol
    // number alone must rule it out, and its unpaired claim must not move the link back to
    // pairing.
    future.protocol = 3;
    peer.sendJSON(MessageType::welcome, future);
    // A good message sent last serves as a marker: once it shows, the link has got past the bad
    // ones before it.
    peer.sendJSON(MessageType::textFocus, TextFocus{true});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->textEditing(); }));

    const std::string logged = viewerLogText();
    for (const Case& c : cases) {
        EXPECT_NE(logged.find(c.logged), std::string::npos) << c.logged;
    }
    EXPECT_NE(logged.find("welcome speaks protocol 3; ignored"), std::string::npos);
    // Being still connected after all of them shows that a body that fails to decode costs only
    // itself, not the connection.
    EXPECT_EQ(link->phase(), HostLink::Phase::connected);
    EXPECT_EQ(link->displays().size(), 1u);
    EXPECT_FALSE(link->cursorShape());
    EXPECT_TRUE(link->thumbnails().empty());
}

TEST_F(HostLinkConnection, ClosingSaysGoodbyeBeforeTheCleanClose) {
    TestPeer peer;
    saveHost(peer);
    auto link = welcomed(peer, true);
    viewer->disconnect(link->key());
    // The viewer lets go of the link at once, but the link itself stays connected for the pause in
    // which the farewell goes out. The local pointer keeps it within reach.
    EXPECT_TRUE(viewer->links().empty());
    EXPECT_EQ(link->phase(), HostLink::Phase::connected);
    auto farewell = peer.nextOf(main, MessageType::farewell);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(decodeJSON<Farewell>(ByteView(farewell->body)), (Farewell{"disconnected", std::nullopt}));
    // The close hangs on the main queue's clock, so it happens here and not while the farewell is
    // awaited.
    main.advance(200ms);
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    // A close that was asked for leaves no message, unlike the failures in other tests.
    EXPECT_EQ(link->status(), "");
    auto end = peer.end(main);
    ASSERT_TRUE(end);
    // An orderly end of stream: the TLS close came after the farewell, not a cut connection.
    EXPECT_EQ(end->kind, Reader::End::Kind::closed);
    EXPECT_FALSE(end->error) << end->error.message();
}

TEST_F(HostLinkConnection, GoodbyeBehindABacklogStillArrivesBeforeTheClose) {
    TestPeer peer;
    auto link = dial(peer);
    ASSERT_TRUE(peer.accept(main, 10s, false));
    // The link has to have seen TLS finish before the backlog is queued on it.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->hostFingerprint().has_value(); }));
    // Megabytes queued ahead of the farewell while the host reads nothing for longer than a TLS
    // close would wait: the close must wait for the farewell instead of cutting it off.
    for (int i = 0; i < 6; ++i) {
        // Six times 4,000,000 bytes puts 24 MB ahead of the farewell, so it can't slip out before
        // the peer starts reading.
        link->send(MessageType::clipboard, 0, Bytes(4000000, 'x'));
    }
    viewer->disconnect(link->key());
    main.advance(Viewer::goodbyePause);
    // The phase is closed already while the farewell still waits behind the backlog: the phase and
    // the end of the connection are separate things here.
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    // Real time, not the main queue's clock, since the wait being outlasted belongs to the network
    // side.
    std::this_thread::sleep_for(1200ms);
    peer.startReading();
    auto farewell = peer.nextOf(main, MessageType::farewell, 20s);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(decodeJSON<Farewell>(ByteView(farewell->body)), (Farewell{"disconnected", std::nullopt}));
    auto end = peer.end(main, 20s);
    ASSERT_TRUE(end);
    // The end must come without an error, so the connection wasn't cut once the farewell was
    // through.
    EXPECT_FALSE(end->error) << end->error.message();
}

// A host that finished TLS but never says who it is fails the dial as a refused one would.
TEST_F(HostLinkConnection, HostThatNeverWelcomesFailsTheDial) {
    TestPeer peer;
    auto link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    // The wait begins once the link has seen TLS finish.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->hostFingerprint().has_value(); }));
    // Together the two steps make exactly the wait. One millisecond short the link is still
    // connecting, which pins the limit from below as well.
    main.advance(HostLink::welcomeWait - 1ms);
    EXPECT_EQ(link->phase(), HostLink::Phase::connecting);
    main.advance(1ms);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
    EXPECT_FALSE(link->isRetrying());
    EXPECT_TRUE(peer.end(main));
}

// The wait for a welcome ends with the welcome: a link that was welcomed stays as it is however long
// the main queue's clock runs past the wait.
TEST_F(HostLinkConnection, AWelcomedLinkOutlivesTheWelcomeWait) {
    // Both phases a welcome can lead to are tried, as the wait has to be called off in each.
    for (const bool paired : {true, false}) {
        SCOPED_TRACE(paired ? "paired" : "pairing");
        TestPeer peer;
        if (paired) {
            saveHost(peer);
        }
        auto link = welcomed(peer, paired);
        const auto phase = link->phase();
        // Twice the wait, so a timer left running would have fired by now.
        main.advance(2 * HostLink::welcomeWait);
        main.runPending();
        EXPECT_EQ(link->phase(), phase);
        EXPECT_TRUE(link->hasConnection());
        EXPECT_FALSE(link->isRetrying());
        // The log is searched too, since an expired wait could leave its line without changing the
        // phase.
        EXPECT_EQ(viewerLogText().find("no welcome"), std::string::npos) << viewerLogText();
        viewer->disconnect(link->key());
    }
}

// A dial still connecting has no welcome to miss: its own time-out or failure ends it, however far
// the main queue's clock has run meanwhile.
TEST_F(HostLinkConnection, TheWelcomeIsAwaitedOnlyOnceTLSIsUp) {
    Testing::SilentHost silent;
    auto link = viewer->connectToAddress("127.0.0.1", silent.port());
    // One dial has reached the host, so the connection is under way when the clock is moved, but
    // TLS never gets its answer.
    ASSERT_TRUE(pumpUntil(main, [&] { return silent.dials() == 1; }));
    main.advance(2 * HostLink::welcomeWait);
    EXPECT_EQ(link->phase(), HostLink::Phase::connecting);
    // Still the first attempt: passing the wait has neither ended the connection nor dropped it
    // for a retry.
    EXPECT_TRUE(link->hasConnection());

    // Stopping the host makes the dial fail for its own reason. That takes real time, hence the
    // longer limit.
    silent.stop();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->phase() == HostLink::Phase::closed; }, 30s));
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
    // The status text is the same as for a missed welcome, so only the log can tell that the wait
    // was not what ended it.
    EXPECT_EQ(viewerLogText().find("no welcome"), std::string::npos) << viewerLogText();
}

// A frame that stops arriving part-way ends the connection, and the live link retries.
TEST_F(HostLinkConnection, FrameThatNeverCompletesEndsTheConnection) {
    // Set before makeViewer, which replaces the fixture's viewer with one that works under the
    // short limit.
    messageTimeLimit = 200ms;
    makeViewer();
    TestPeer peer;
    saveHost(peer);
    auto link = welcomed(peer, true);
    const auto stream = link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(peer.nextOf(main, MessageType::openStream));
    // A whole frame goes through first, which proves that the stream works and gives the count to
    // compare with later.
    peer.send(MessageType::videoFrame, *stream, Bytes{0, 0, 0, 1, 0x65}, true);
    ASSERT_TRUE(pumpUntil(main, [&] { return sinks->size() == 1 && sinks->front()->frameCount() == 1; }));

    // Announces 1000 bytes and delivers 10, so the link is left waiting for 990 until the 200 ms
    // are over.
    peer.sendRaw(header(MessageType::videoFrame, *stream, 1000));
    peer.sendRaw(Bytes(10, 0x41));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    // The stream is kept under its number and marked as reconnecting, not thrown away with the
    // connection.
    EXPECT_EQ(link->streams().at(*stream).state, StreamInfo::State::reconnecting);
    // The ten bytes that did arrive never reach the sink as a frame.
    EXPECT_EQ(sinks->front()->frameCount(), 1u);
    EXPECT_TRUE(peer.end(main));
}

}  // namespace
}  // namespace Pravio
