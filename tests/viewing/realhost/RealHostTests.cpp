/*
 * Runs the viewer against a separately started host process and checks pairing, reconnecting,
 * discovery and forgetting end to end. The fixture starts the host on a scratch directory, takes
 * the pairing code the host shows and submits it on the viewer's link. The viewer's work runs on
 * the fixture's main queue, so tests pump that queue while they wait and step it with main.advance
 * to make timed work such as redials due. The host itself runs in real time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shared/base/Base64URL.h"
#include "shared/identity/HostID.h"
#include "support/viewing/HostProcess.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostProcess;
using Testing::pumpUntil;

// Flushes before opening, because a failure message would otherwise lack the newest lines. Without
// a log path it gives an empty string.
std::string viewerLogText() {
    flushViewerLog();
    if (!viewerLogPath()) {
        return {};
    }
    std::ifstream file(*viewerLogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The viewer against the real host program over loopback TLS.
struct RealHost : Testing::ViewerFixture {
    // Each start in a test uses this same directory, so the host's key and its paired devices
    // outlive a kill and a new start.
    std::filesystem::path hostHome = scratch.path() / "host";

    // Port 0 leaves the choice open, so callers read the real port from port(). A host that is to
    // be started again gets a fixed one.
    std::unique_ptr<HostProcess> startHost(std::uint16_t port = 0, bool synthetic = false) {
        return std::make_unique<HostProcess>(HostProcess::Options{hostHome, port, synthetic, std::nullopt});
    }

    // Compares for equality, so a phase entered and left between two checks would be missed. Wait
    // only for phases the link rests in.
    bool waitFor(const std::shared_ptr<HostLink>& link, HostLink::Phase phase) {
        return pumpUntil(
            main, [&] { return link->phase() == phase; }, 20s);
    }

    // A host on a port it can come back to, paired with and then ended as a crash would.
    std::unique_ptr<HostProcess> pairedThenKilled() {
        auto host = startHost(HostProcess::restartablePort());
        pair(*host);
        host->kill();
        return host;
    }

    // Connects to the saved host at its address, as the saved list does.
    std::shared_ptr<HostLink> connectSaved(const HostProcess& host) {
        Found found = Found::ofAddress("127.0.0.1", host.port());
        found.key = "Host service";
        // at(0) throws when nothing was saved, which fails the test instead of reading past the
        // list. The ID ties this address to the saved host, whose key the link then pins.
        found.hostID = viewer->saved().at(0).hostID;
        return viewer->connect(found);
    }

    // Connects to the host by address and pairs with the code it shows.
    std::shared_ptr<HostLink> pair(HostProcess& host) {
        // The checks in here are EXPECT and not ASSERT because a fatal assertion can't be used in
        // a function that returns a value.
        auto link = viewer->connectToAddress("127.0.0.1", host.port());
        EXPECT_TRUE(waitFor(link, HostLink::Phase::pairing)) << link->status() << host.output();
        const auto code = host.nextPairingCode(main);
        EXPECT_TRUE(code) << host.output();
        link->submitCode(code.value_or(""));
        EXPECT_TRUE(waitFor(link, HostLink::Phase::connected)) << link->status() << "\n" << viewerLogText();
        // The viewer can be connected before the host has stored the device. Some callers kill the
        // host right after this, so returning earlier could leave a host that no longer knows the
        // viewer.
        EXPECT_TRUE(host.waitForSaved(Base64URL::encode(client.fingerprint)))
            << "the host never saved the pairing";
        return link;
    }
};

TEST_F(RealHost, PairsWithThePrintedCodeAndSavesTheHostsKey) {
    auto host = startHost();
    auto link = pair(*host);
    ASSERT_EQ(viewer->saved().size(), 1u);
    const SavedHost& saved = viewer->saved()[0];
    ASSERT_TRUE(link->hostFingerprint());
    EXPECT_EQ(saved.hostID, hostID(*link->hostFingerprint()));
    EXPECT_EQ(saved.fingerprint, Base64URL::encode(*link->hostFingerprint()));
    EXPECT_EQ(saved.platform, "linux");
    EXPECT_EQ(link->welcome()->hostID, saved.hostID);
}

TEST_F(RealHost, WrongCodesCountDownToALock) {
    auto host = startHost();
    auto link = viewer->connectToAddress("127.0.0.1", host->port());
    ASSERT_TRUE(waitFor(link, HostLink::Phase::pairing)) << link->status();
    const auto code = host->nextPairingCode(main);
    ASSERT_TRUE(code);
    // Must differ from the real code whatever that is: a host showing 00000000 is tried with
    // 11111111, and otherwise 00000000 is used.
    const std::string wrong = *code == "00000000" ? "11111111" : "00000000";
    link->submitCode(wrong);
    ASSERT_TRUE(pumpUntil(
        main, [&] { return !link->pairingBusy() && !link->status().empty(); }, 20s));
    EXPECT_EQ(link->status(), "That code is wrong.");
    EXPECT_EQ(link->phase(), HostLink::Phase::pairing);
    // One guess is already spent, so the loop makes at most nine more. The bound ends the test
    // with a failure below if the host doesn't lock.
    int guesses = 1;
    while (link->phase() == HostLink::Phase::pairing && guesses < 10) {
        link->submitCode(wrong);
        ASSERT_TRUE(pumpUntil(
            main, [&] { return !link->pairingBusy(); }, 20s));
        ++guesses;
    }
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_EQ(link->status(), "Too many wrong codes. Connect again for a new one.");
    EXPECT_TRUE(viewer->saved().empty());
}

TEST_F(RealHost, SavedHostReconnectsWithoutACodeAfterBothSidesRestart) {
    auto host = pairedThenKilled();
    main.advance(5s);
    // The old viewer goes first, and what it left on the queue is run before a new one is made.
    // The saved host found afterwards thus comes from storage and not from memory.
    viewer.reset();
    main.runPending();
    makeViewer();
    ASSERT_EQ(viewer->saved().size(), 1u);

    host->startAgain();
    auto link = connectSaved(*host);
    EXPECT_TRUE(link->pin());
    ASSERT_TRUE(waitFor(link, HostLink::Phase::connected)) << link->status() << "\n"
                                                           << viewerLogText() << host->output();
    EXPECT_FALSE(host->nextPairingCode(main, 200ms));
}

TEST_F(RealHost, HostWithANewKeyIsRefused) {
    auto host = pairedThenKilled();
    // The host's key lives under data, so the next start makes a new one on the same port, while
    // the viewer still holds the old fingerprint.
    std::filesystem::remove_all(hostHome / "data");
    host->startAgain();
    auto link = connectSaved(*host);
    ASSERT_TRUE(waitFor(link, HostLink::Phase::closed));
    EXPECT_EQ(link->status(), "Answered with another key. Forget it and pair again.");
    EXPECT_FALSE(link->isRetrying());
}

TEST_F(RealHost, DiscoveryFindsTheHostWithItsRecord) {
    auto host = startHost();
    auto link = pair(*host);
    const std::string id = viewer->saved()[0].hostID;
    viewer->startBrowsing();
    const auto find = [&]() -> std::optional<Found> {
        for (const Found& found : viewer->found()) {
            if (found.hostID == id) {
                return found;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil(
        main, [&] { return find().has_value(); }, 30s))
        << host->output();
    const Found found = *find();
    EXPECT_EQ(found.os, "linux");
    EXPECT_EQ(found.endpoint.port, host->port());
    EXPECT_EQ(found.endpoint.kind, Endpoint::Kind::service);
    // Both entries lead to one host: the visible list shows it once.
    const auto visible = viewer->visibleFound();
    // An entry counts if it has the host's ID or the key of the link made by address. If the
    // viewer failed to merge the two, the count would be 2.
    EXPECT_EQ(
        std::count_if(visible.begin(), visible.end(),
                      [&](const Found& entry) { return entry.hostID == id || entry.key == link->key(); }),
        1);

    auto browsed = viewer->connect(found);
    EXPECT_EQ(browsed->pin(), link->hostFingerprint());
    ASSERT_TRUE(waitFor(browsed, HostLink::Phase::connected)) << browsed->status() << "\n" << viewerLogText();
}

TEST_F(RealHost, HostBackWithinTwoMinutesIsLiveAgainPastThemClosed) {
    auto host = startHost(HostProcess::restartablePort());
    auto link = pair(*host);
    host->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->isRetrying(); }, 20s));
    EXPECT_EQ(link->status(), "Reconnecting to " + link->name() + "\u2026");

    host->startAgain();
    ASSERT_TRUE(Testing::retryUntilConnected(main, *link)) << link->status() << "\n" << viewerLogText();
    EXPECT_FALSE(link->isRetrying());

    host->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->isRetrying(); }, 20s));
    // Each turn makes the next redial due, then waits in real time for that attempt to fail, so
    // the clock doesn't run ahead of an attempt still under way. The limit of 200 turns ends the
    // loop for a link that doesn't give up.
    for (int tick = 0; tick < 200 && link->phase() != HostLink::Phase::closed; ++tick) {
        main.advance(HostLink::retryPause);
        pumpUntil(
            main, [&] { return !link->hasConnection(); }, 10s);
    }
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_EQ(link->status(), "Couldn\u2019t connect.");
}

TEST_F(RealHost, ForgettingTheHostMakesItAskForACodeAgain) {
    auto host = startHost();
    auto link = pair(*host);
    const std::string id = viewer->saved()[0].hostID;
    viewer->forget(id);
    main.advance(Viewer::goodbyePause);
    EXPECT_EQ(link->phase(), HostLink::Phase::closed);
    EXPECT_TRUE(viewer->isForgotten(id));

    // The host dropped this device on the goodbye: a new connection must pair again.
    auto again = viewer->connectToAddress("127.0.0.1", host->port());
    ASSERT_TRUE(waitFor(again, HostLink::Phase::pairing)) << again->status();
    EXPECT_TRUE(viewer->saved().empty());
}

// Forgotten while no link reached it, the host still knows this device: the next connection asks
// it to unpair, the host drops the device and ends that connection at once, and the link dials
// again without a pin and asks for the code, as if it had never paired.
TEST_F(RealHost, ForgetThenPairAsksForTheCodeOnceTheHostHasUnpaired) {
    auto host = startHost();
    auto link = pair(*host);
    const std::string id = viewer->saved()[0].hostID;
    // The connection ends without a word to the host, which keeps this device paired.
    link->close("");
    viewer->forget(id);
    main.advance(Viewer::goodbyePause);
    ASSERT_TRUE(viewer->isForgotten(id));

    auto again = viewer->connectToAddress("127.0.0.1", host->port());
    // Being connected is asserted first, or the wait below for a lost connection would be met by
    // one that was never there.
    ASSERT_TRUE(again->hasConnection());
    // The host's end of the connection the request went out on comes before the redial is due.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return !again->hasConnection(); }, 20s))
        << phaseName(again->phase()) << " " << again->status();
    // Between the two dials the link shows neither a failure nor a message. The forgotten mark is
    // already gone, so the redial has nothing left to ask of the host but pairing.
    EXPECT_EQ(again->phase(), HostLink::Phase::connecting) << again->status() << "\n" << viewerLogText();
    EXPECT_EQ(again->status(), "");
    EXPECT_FALSE(viewer->isForgotten(id));

    main.advance(HostLink::unpairPause);
    ASSERT_TRUE(waitFor(again, HostLink::Phase::pairing)) << again->status() << "\n" << viewerLogText();
    EXPECT_FALSE(again->pin());
    const auto code = host->nextPairingCode(main);
    ASSERT_TRUE(code) << host->output();
    again->submitCode(*code);
    ASSERT_TRUE(waitFor(again, HostLink::Phase::connected)) << again->status() << "\n" << viewerLogText();
    ASSERT_EQ(viewer->saved().size(), 1u);
    EXPECT_EQ(viewer->saved()[0].hostID, id);
}

}  // namespace
}  // namespace Pravio
