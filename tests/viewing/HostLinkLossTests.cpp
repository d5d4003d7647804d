#include <gtest/gtest.h>

#include "shared/messages/Farewell.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "support/LinkHarness.h"
#include "support/SilentHost.h"
#include "support/viewing/ViewerFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::pumpUntil;
using Testing::TestPeer;

Found service(const std::string& name, std::uint16_t port) {
    Found found;
    found.key = name;
    found.endpoint.kind = Endpoint::Kind::service;
    found.endpoint.name = name;
    found.endpoint.type = "_pravio._tcp";
    found.endpoint.domain = "local";
    found.endpoint.host = "127.0.0.1";
    found.endpoint.port = port;
    return found;
}

// Lookups by name that the test answers when it chooses, as a daemon that is slow to say anything.
struct Lookups {
    struct Asked {
        ServiceResolver::Query query;
        ServiceResolver::OnResolved done;
        std::weak_ptr<void> running;
    };
    // Kept by the viewer's stand-in too, which may still be asked while the fixture ends.
    std::shared_ptr<std::vector<Asked>> asked_ = std::make_shared<std::vector<Asked>>();

    const std::vector<Asked>& asked() const { return *asked_; }
    Redial::Resolve resolve() {
        return [asked = asked_](const ServiceResolver::Query& query, Executor&,
                                ServiceResolver::OnResolved done) {
            auto running = std::make_shared<int>(0);
            asked->push_back({query, std::move(done), running});
            return running;
        };
    }
    // Answers the newest lookup still running with the service at `port`.
    bool answer(std::uint16_t port) {
        for (auto lookup = asked_->rbegin(); lookup != asked_->rend(); ++lookup) {
            if (!lookup->running.expired()) {
                ServiceBrowser::Result result;
                result.name = lookup->query.name;
                result.type = lookup->query.type;
                result.domain = "local";
                result.address = asio::ip::make_address("127.0.0.1");
                result.port = port;
                lookup->done(result);
                return true;
            }
        }
        return false;
    }
};

struct HostLinkLoss : Testing::ViewerFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;

    void connected() {
        saveHost(peer);
        link = welcomed(peer, true);
    }

    // A link made for the service "Studio" that the discovery found at the peer, welcomed there.
    void connectedToService() {
        saveHost(peer);
        viewer->applyFound({{"Studio", service("Studio", peer.port())}});
        link = viewer->connect(viewer->found().front());
        welcomedBy(peer);
    }

    // The host takes the link's dial and welcomes it as paired.
    void welcomedBy(TestPeer& host) {
        ASSERT_TRUE(host.accept(main));
        ASSERT_TRUE(host.nextOf(main, MessageType::greet));
        host.sendJSON(MessageType::welcome, host.welcome(true));
        ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    }

    // Lets the retry tick dial, and the dial fail or succeed.
    void tick() {
        main.advance(HostLink::retryPause);
        pumpUntil(
            main, [&] { return !link->hasConnection() || link->phase() != HostLink::Phase::connecting; }, 2s);
    }
};

TEST_F(HostLinkLoss, FarewellsEndOrRetryWithTheirTexts) {
    struct Case {
        const char* body;
        bool whilePairing;
        HostLink::Phase phase;
        const char* status;
    };
    const Case cases[] = {
        {R"({"reason":"disconnected","message":"Host Seven let you go."})", false, HostLink::Phase::closed,
         "Host Seven let you go."},
        {R"({"reason":"disconnected"})", false, HostLink::Phase::closed,
         "Test Host disconnected this device."},
        {R"({"reason":"version"})", false, HostLink::Phase::closed,
         "Test Host isn\u2019t taking new devices."},
        {R"({"reason":"pairingClosed","message":"Closed."})", true, HostLink::Phase::closed, "Closed."},
        {R"({"reason":"quit","message":"ignored"})", false, HostLink::Phase::connecting,
         "Reconnecting to Test Host\u2026"},
        {R"({"reason":"quit"})", true, HostLink::Phase::closed, "Pravio quit on Test Host."},
        {R"({"reason":"busy"})", true, HostLink::Phase::closed, "Test Host stopped sharing."},
        {R"({"reason":"timeout","message":"Too quiet."})", true, HostLink::Phase::closed, "Too quiet."},
        {R"({"reason":"error"})", true, HostLink::Phase::closed, "Test Host ended the session."},
        {"not json", true, HostLink::Phase::closed, "Test Host ended the session."},
        {R"({"reason":"removed"})", true, HostLink::Phase::closed,
         "Test Host removed this device. Pair again to connect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.whilePairing) {
            link = welcomed(peer, false);
        } else {
            connected();
        }
        peer.send(MessageType::farewell, 0, asBytes(c.body));
        ASSERT_TRUE(pumpUntil(main, [&] { return link->status() == c.status; })) << link->status();
        EXPECT_EQ(link->phase(), c.phase);
        EXPECT_FALSE(link->hasConnection());
        link->close("");
    }
}

TEST_F(HostLinkLoss, RemovedForgetsTheHostAndAnswersInKind) {
    connected();
    ASSERT_EQ(viewer->saved().size(), 1u);
    peer.sendJSON(MessageType::farewell, Farewell{"removed", "Test Host removed this device."});
    auto answer = peer.nextOf(main, MessageType::farewell);
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeJSON<Farewell>(ByteView(answer->body)), (Farewell{"removed", std::nullopt}));
    EXPECT_EQ(link->status(), "Test Host removed this device. Pair again to connect.");
    EXPECT_TRUE(viewer->saved().empty());
    EXPECT_TRUE(viewer->isForgotten(peer.hostID()));
    EXPECT_TRUE(viewer->links().empty());
    EXPECT_FALSE(link->isRetrying());
}

TEST_F(HostLinkLoss, RemovedBeforeAnyWelcomeLeavesSavedHostsAlone) {
    saveHost(peer);
    link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    peer.sendJSON(MessageType::farewell, Farewell{"removed"});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), link->key() + " removed this device. Pair again to connect.");
    EXPECT_EQ(viewer->saved().size(), 1u);
}

TEST_F(HostLinkLoss, ConnectionThatNeverWorkedClosesAtOnce) {
    const std::uint16_t port = peer.port();
    peer.stopListening();
    link = viewer->connectToAddress("127.0.0.1", port);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
    EXPECT_FALSE(link->isRetrying());
}

TEST_F(HostLinkLoss, HostBackWithinTwoMinutesGetsTheStreamsUnderTheirOldNumbers) {
    connected();
    const auto first = *link->openStream(Source::ofDisplay(1), "display", 800, 600, 2);
    const auto ended = *link->openStream(Source::ofWindow(4), "window", 400, 300, 2);
    const auto second = *link->openStream(Source::ofWindow(5), "window", 500, 300, 2);
    link->setViewport(second, 640, 480, 2);
    peer.sendJSON(MessageType::streamState, StreamState{"starting", "asleep"}, first);
    peer.sendJSON(MessageType::streamState, StreamState{"ended", "windowClosed"}, ended);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->streams().at(ended).state == StreamInfo::State::ended; }));

    peer.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    EXPECT_EQ(link->phase(), HostLink::Phase::connecting);
    EXPECT_EQ(link->status(), "Reconnecting to Test Host\u2026");
    EXPECT_EQ(link->streams().at(first).state, StreamInfo::State::reconnecting);
    EXPECT_EQ(link->streams().at(first).reason, "asleep");
    EXPECT_EQ(link->streams().at(ended).state, StreamInfo::State::ended);
    EXPECT_EQ(link->pin(), peer.fingerprint());
    EXPECT_EQ(viewer->liveStreamCount(), 2);

    // A few failed dials, then the host listens again on its port.
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(link->isRetrying());
    }
    peer.listenAgain();
    main.advance(HostLink::retryPause);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    std::map<std::uint16_t, OpenStream> reopened;
    for (int i = 0; i < 2; ++i) {
        auto message = peer.nextOf(main, MessageType::openStream);
        ASSERT_TRUE(message);
        reopened[message->header.stream] = *decodeJSON<OpenStream>(ByteView(message->body));
    }
    EXPECT_EQ(link->phase(), HostLink::Phase::connected);
    EXPECT_FALSE(link->isRetrying());
    ASSERT_TRUE(reopened.contains(first) && reopened.contains(second));
    EXPECT_EQ(reopened.at(second).area, (Area{640, 480, 2}));
    EXPECT_EQ(link->streams().at(first).state, StreamInfo::State::starting);
    EXPECT_EQ(link->streams().at(ended).state, StreamInfo::State::ended);
    EXPECT_FALSE(peer.nextOf(main, MessageType::openStream, 300ms));
    std::shared_ptr<StreamSink> routed;
    Testing::runOn(viewer->queue(), [&] { routed = link->surfaceForQueue(first); });
    EXPECT_TRUE(routed);
}

// A host that quits ends its streams before its goodbye, so they stay ended through the redial:
// once the host welcomes the link again, each may be asked for again under its own number. One
// that ends in the new session is not offered again, but is asked for again when the person asks.
TEST_F(HostLinkLoss, QuitAndReturnLetsTheStreamsThatEndedBeforeTheWelcomeBeAskedForAgain) {
    connected();
    const auto stream = *link->openStream(Source::ofWindow(5), "window", 500, 300, 2);
    link->setViewport(stream, 640, 480, 2);
    EXPECT_FALSE(link->restartStream(stream));  // it hasn't ended
    peer.sendJSON(MessageType::streamState, StreamState{"ended", "closed"}, stream);
    peer.sendJSON(MessageType::farewell, Farewell{"quit"});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    EXPECT_EQ(link->streams().at(stream).state, StreamInfo::State::ended);
    EXPECT_FALSE(link->canRestartStream(stream));
    EXPECT_FALSE(link->restartStream(stream));  // not while the link is down

    main.advance(HostLink::retryPause);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    EXPECT_FALSE(peer.nextOf(main, MessageType::openStream, 300ms));
    EXPECT_TRUE(link->canRestartStream(stream));

    ASSERT_TRUE(link->restartStream(stream));
    const auto again = peer.nextOf(main, MessageType::openStream);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.stream, stream);
    EXPECT_EQ(decodeJSON<OpenStream>(ByteView(again->body))->area, (Area{640, 480, 2}));
    EXPECT_EQ(link->streams().at(stream).state, StreamInfo::State::starting);
    EXPECT_FALSE(link->streams().at(stream).reason);
    EXPECT_FALSE(link->canRestartStream(stream));
    EXPECT_TRUE(link->surface(stream));

    peer.sendJSON(MessageType::streamState, StreamState{"ended", "error"}, stream);
    ASSERT_TRUE(
        pumpUntil(main, [&] { return link->streams().at(stream).state == StreamInfo::State::ended; }));
    EXPECT_FALSE(link->canRestartStream(stream));
    EXPECT_TRUE(link->restartStream(stream));
    EXPECT_TRUE(peer.nextOf(main, MessageType::openStream));
}

TEST_F(HostLinkLoss, NoHostForTwoMinutesClosesWithTheLastReason) {
    connected();
    const auto stream = *link->openStream(Source::ofDisplay(1), "display", 800, 600, 2);
    peer.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    int dials = 0;
    while (link->phase() != HostLink::Phase::closed && dials < 200) {
        tick();
        ++dials;
    }
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_GE(dials, 79);
    EXPECT_LE(dials, 82);
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
    EXPECT_EQ(link->streams().at(stream).state, StreamInfo::State::ended);
    EXPECT_EQ(link->streams().at(stream).reason, "disconnected");
    EXPECT_FALSE(link->isRetrying());

    // "Connect Again" dials once, no retry period; the host is back and the stream comes back.
    peer.listenAgain();
    link->reconnect();
    EXPECT_EQ(link->streams().at(stream).state, StreamInfo::State::reconnecting);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    auto open = peer.nextOf(main, MessageType::openStream);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->header.stream, stream);
}

TEST_F(HostLinkLoss, ConnectAgainThatFailsClosesWithoutRetry) {
    connected();
    link->close("");
    peer.stopListening();
    link->reconnect();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
    EXPECT_FALSE(link->isRetrying());
}

TEST_F(HostLinkLoss, HostThatClosesBeforeTheSessionWasLive) {
    link = welcomed(peer, false);
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    EXPECT_EQ(link->status(), "Test Host closed the connection.");
}

// A found service is dialed where the discovery found it last: a host that came back on another
// port is reached there, while a typed address is dialed as it was typed.
TEST_F(HostLinkLoss, RedialGoesWhereTheDiscoveryFoundTheServiceLast) {
    ASSERT_NO_FATAL_FAILURE(connectedToService());
    const auto stream = link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
    ASSERT_TRUE(stream);

    // The same host, with its key, now elsewhere; the old port refuses.
    TestPeer moved(peer.identity());
    peer.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    viewer->applyFound({{"Studio", service("Studio", moved.port())}});
    tick();
    ASSERT_TRUE(moved.accept(main));
    ASSERT_TRUE(moved.nextOf(main, MessageType::greet));
    moved.sendJSON(MessageType::welcome, moved.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    const auto reopened = moved.nextOf(main, MessageType::openStream);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->header.stream, *stream);

    // "Connect Again" on a closed link goes where the service is now as well.
    TestPeer again(peer.identity());
    moved.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    main.advance(HostLink::retryPeriod);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    viewer->applyFound({{"Studio", service("Studio", again.port())}});
    link->reconnect();
    ASSERT_TRUE(again.accept(main));
    ASSERT_TRUE(again.nextOf(main, MessageType::greet));
    again.sendJSON(MessageType::welcome, again.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    EXPECT_TRUE(again.nextOf(main, MessageType::openStream));
}

// A host that took the redial but never welcomes it is one more failed dial: the retries go on.
TEST_F(HostLinkLoss, RedialThatIsNeverWelcomedIsRetried) {
    connected();
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying(); }));
    main.advance(HostLink::retryPause);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    main.advance(HostLink::welcomeWait);
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->hasConnection(); }));
    EXPECT_TRUE(link->isRetrying());
    EXPECT_EQ(link->status(), "Reconnecting to Test Host\u2026");
    main.advance(HostLink::retryPause);
    welcomedBy(peer);
}

// A redial waiting for its pause, or one the host hasn't welcomed, goes where the discovery finds
// the service as soon as it does.
TEST_F(HostLinkLoss, ServiceFoundElsewhereIsDialedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connectedToService());

    TestPeer moved(peer.identity());
    peer.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying() && !link->hasConnection(); }));
    // The service is gone for now, then back on another port; the pause is never waited out.
    viewer->applyFound({});
    viewer->applyFound({{"Studio", service("Studio", moved.port())}});
    ASSERT_TRUE(moved.accept(main));
    ASSERT_TRUE(moved.nextOf(main, MessageType::greet));

    // This dial isn't welcomed either; the service moves again and the host welcomes there.
    TestPeer again(peer.identity());
    viewer->applyFound({{"Studio", service("Studio", again.port())}});
    ASSERT_TRUE(again.accept(main));
    ASSERT_TRUE(again.nextOf(main, MessageType::greet));
    EXPECT_TRUE(moved.end(main));
    again.sendJSON(MessageType::welcome, again.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));

    // Connected, a new resolution is kept for the next dial and the session stays.
    viewer->applyFound({{"Studio", service("Studio", moved.port())}});
    EXPECT_FALSE(moved.accept(main, 300ms));
    EXPECT_EQ(link->phase(), HostLink::Phase::connected);
}

// A lookup by name that can only answer late never holds the dial: the link dials where the
// service was at once and takes the lookup's answer when it comes.
TEST_F(HostLinkLoss, LookupByNameNeverHoldsTheDial) {
    Lookups lookups;
    lookUpService = lookups.resolve();
    makeViewer();
    saveHost(peer);
    const Found studio = service("Studio", peer.port());
    link = viewer->connect(studio);
    ASSERT_EQ(lookups.asked().size(), 1u);
    EXPECT_EQ(lookups.asked()[0].query.name, "Studio");
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));

    // The daemon has the same record: nothing changes, the host welcomes the dial it has.
    ASSERT_TRUE(lookups.answer(peer.port()));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));

    // The host crashed and came back on another port; the daemon knows only after a while.
    TestPeer moved(peer.identity());
    peer.stopListening();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying() && !link->hasConnection(); }));
    tick();
    EXPECT_EQ(lookups.asked().size(), 2u);
    EXPECT_TRUE(link->isRetrying());
    tick();
    EXPECT_EQ(lookups.asked().size(), 2u) << "one lookup at a time";
    ASSERT_TRUE(lookups.answer(moved.port()));
    // The moved dial asks nothing again: an answer could only move it back.
    main.runPending();
    EXPECT_EQ(lookups.asked().size(), 2u);
    EXPECT_FALSE(lookups.answer(peer.port()));
    welcomedBy(moved);
    EXPECT_FALSE(link->isRetrying());
}

// Once the discovery resolves the service itself, a lookup by name still running is ended: the
// discovery tells of every change, and the daemon is asked nothing more on the link's behalf.
TEST_F(HostLinkLoss, TheDiscoveryEndsALookupStillRunning) {
    Lookups lookups;
    lookUpService = lookups.resolve();
    makeViewer();
    saveHost(peer);
    link = viewer->connect(service("Studio", peer.port()));
    ASSERT_EQ(lookups.asked().size(), 1u);
    EXPECT_FALSE(lookups.asked()[0].running.expired());
    viewer->applyFound({{"Studio", service("Studio", peer.port())}});
    main.runPending();
    EXPECT_TRUE(lookups.asked()[0].running.expired());
    EXPECT_FALSE(lookups.answer(peer.port()));
    welcomedBy(peer);
}

// While the discovery holds the service, a lookup by name (which may give another of the host's
// addresses) moves no dial: dials replaced one after another never fail, so the retries of a host
// that hangs would never run out.
TEST_F(HostLinkLoss, ALookupMovesNoDialOfAServiceTheDiscoveryHolds) {
    Lookups lookups;
    lookUpService = lookups.resolve();
    makeViewer();
    ASSERT_NO_FATAL_FAILURE(connectedToService());
    // The daemon agrees while the host is up.
    lookups.answer(peer.port());
    main.runPending();
    Testing::SilentHost hung;
    viewer->applyFound({{"Studio", service("Studio", hung.port())}});
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil(main, [&] { return link->isRetrying() && !link->hasConnection(); }));

    main.advance(HostLink::retryPause);
    ASSERT_TRUE(pumpUntil(main, [&] { return hung.dials() == 1; }));
    TestPeer elsewhere(peer.identity());
    for (int answer = 0; answer < 3; ++answer) {
        lookups.answer(elsewhere.port());
        main.runPending();
    }
    EXPECT_FALSE(elsewhere.accept(main, 300ms));
    EXPECT_EQ(hung.dials(), 1u);

    hung.stop();
    for (int dial = 0; dial < 2 + HostLink::retryPeriod / HostLink::retryPause && link->isRetrying();
         ++dial) {
        tick();
    }
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
}

}  // namespace
}  // namespace Pravio
