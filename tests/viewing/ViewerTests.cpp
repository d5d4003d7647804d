/*
 * Tests the viewer's list of hosts and its links to them, mostly against a TestPeer that plays the
 * host's side of the connection. Hosts enter the list as typed addresses or as browse results; a
 * host ID ties an entry to a saved host, which supplies the pin and the name. The record tests
 * feed made-up browse results straight into HostDiscovery, while the last test publishes a real
 * service through Avahi. Work runs on the fixture's `main` loop, so a test must pump or advance it
 * before it can see what the peer or a timer caused.
 */
#include <gtest/gtest.h>

#include "shared/base/Base64URL.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Farewell.h"
#include "support/ToolProcess.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/HostDiscovery.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::pumpUntil;
using Testing::TestPeer;

struct ViewerBehaviour : Testing::ViewerFixture {};

// Makes an entry as browsing would give it, keyed by service name. It has no address or port, so
// it suits tests of listing and matching, not ones that connect.
Found service(const std::string& name, std::optional<std::string> hostID) {
    Found found;
    found.key = name;
    found.endpoint.kind = Endpoint::Kind::service;
    found.endpoint.name = name;
    found.endpoint.type = "_pravio._tcp";
    found.hostID = std::move(hostID);
    return found;
}

TEST_F(ViewerBehaviour, TypedAddressesAreKeyedByHostAndPort) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::optional<std::string> key;
    };
    // IPv6 addresses get brackets so that the port can be told from the address, and brackets
    // already typed aren't doubled. An empty host or port 0 gives no link at all.
    const Case cases[] = {
        {"10.0.0.5", 47820, "10.0.0.5:47820"}, {"::1", 47820, "[::1]:47820"}, {"[::1]", 47821, "[::1]:47821"},
        {"box.local", 1, "box.local:1"},       {"", 47820, std::nullopt},     {"10.0.0.5", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto link = viewer->connectToAddress(c.host, c.port);
        EXPECT_EQ(link ? std::optional(link->key()) : std::nullopt, c.key) << c.host;
    }
    // Repeats the first row's address. The table has four valid rows, and the list must still hold
    // four entries, not five.
    viewer->connectToAddress("10.0.0.5", 47820);
    EXPECT_EQ(viewer->found().size(), 4u);
    for (const Found& found : viewer->found()) {
        EXPECT_FALSE(found.hostID);
        EXPECT_FALSE(found.peerToPeer);
    }
    // Typed addresses survive browse updates and are sorted in.
    viewer->applyFound({{"Zeta", service("Zeta", std::nullopt)}, {"Alpha", service("Alpha", std::nullopt)}});
    std::vector<std::string> keys;
    for (const Found& found : viewer->found()) {
        keys.push_back(found.key);
    }
    // The keys sort by byte value: digits, capitals, `[`, then lower case. That is why "[::1]"
    // comes after "Zeta" but before "box.local".
    EXPECT_EQ(keys, (std::vector<std::string>{"10.0.0.5:47820", "Alpha", "Zeta", "[::1]:47820", "[::1]:47821",
                                              "box.local:1"}));
}

TEST_F(ViewerBehaviour, ConnectTwiceReplacesTheFirstLink) {
    TestPeer peer;
    auto first = dial(peer);
    auto second = dial(peer);
    // Both dials reach the same address and so share a key. The older link is closed with an empty
    // status, and the one entry left in links() must be the newer link.
    EXPECT_EQ(first->phase(), HostLink::Phase::closed);
    EXPECT_EQ(first->status(), "");
    ASSERT_EQ(viewer->links().size(), 1u);
    EXPECT_EQ(viewer->links().begin()->second, second);
}

TEST_F(ViewerBehaviour, SavedServiceConnectsWithItsPinAndName) {
    TestPeer peer;
    viewer->saveHost({peer.hostID(), "Living Room", Base64URL::encode(peer.fingerprint()), "linux"});
    Found found = Found::ofAddress("127.0.0.1", peer.port());
    // The key no longer resembles an address or the saved name, so only the host ID can lead to
    // the saved pin and name.
    found.key = "Living Room service";
    found.hostID = peer.hostID();
    auto link = viewer->connect(found);
    EXPECT_EQ(link->pin(), peer.fingerprint());
    EXPECT_EQ(link->name(), "Living Room");
    EXPECT_EQ(viewer->matchSavedHost(found)->name, "Living Room");
    // An entry without a host ID matches no saved host.
    EXPECT_FALSE(viewer->matchSavedHost(service("other", std::nullopt)));
}

TEST_F(ViewerBehaviour, ForgetSaysRemovedOnEveryLinkToTheHost) {
    TestPeer peer;
    saveHost(peer);
    auto typed = welcomed(peer, true);
    Found found = Found::ofAddress("127.0.0.1", peer.port());
    // A key of its own keeps this link beside the typed one. With the same key it would replace
    // the first link, and only one would be left to say goodbye on.
    found.key = "Test Host service";
    found.hostID = peer.hostID();
    auto browsed = viewer->connect(found);
    // The second connection needs its own handshake: the peer accepts, reads the greeting and
    // answers with a welcome, after which the link counts as connected.
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return browsed->phase() == HostLink::Phase::connected; }));

    viewer->forget(peer.hostID());
    // The lists change at once, but the links close later. The farewell has to go out first, so
    // the phases are checked only after `goodbyePause` has passed on the loop's clock.
    EXPECT_TRUE(viewer->links().empty());
    EXPECT_TRUE(viewer->saved().empty());
    EXPECT_TRUE(viewer->isForgotten(peer.hostID()));
    auto farewell = peer.nextOf(main, MessageType::farewell);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(decodeJSON<Farewell>(ByteView(farewell->body))->reason, "removed");
    main.advance(Viewer::goodbyePause);
    EXPECT_EQ(typed->phase(), HostLink::Phase::closed);
    EXPECT_EQ(browsed->phase(), HostLink::Phase::closed);

    // Forgetting a host without links still stores both lists.
    viewer->forget("NOTCONNECTED0000");
    EXPECT_TRUE(viewer->isForgotten("NOTCONNECTED0000"));
}

TEST_F(ViewerBehaviour, LiveStreamCountSkipsEndedStreams) {
    EXPECT_EQ(viewer->liveStreamCount(), 0);
    TestPeer peer;
    saveHost(peer);
    auto link = welcomed(peer, true);
    link->openStream(Source::ofDisplay(1), "d", 800, 600, 1);
    link->openStream(Source::ofWindow(2), "w", 800, 600, 1);
    EXPECT_EQ(viewer->liveStreamCount(), 2);
    // Closing the link ends both of its streams, so the count drops from 2 to 0 without either
    // being closed by itself.
    link->close("");
    EXPECT_EQ(viewer->liveStreamCount(), 0);
}

TEST_F(ViewerBehaviour, ClientKeyIsRetriedAfterAFailure) {
    int loads = 0;
    Viewer::Options options;
    // The first two loads fail and the third succeeds. The lambda refers to `loads`, which is
    // declared before the viewer and so outlives it.
    options.loadIdentity = [&]() -> std::optional<Identity> {
        ++loads;
        return loads < 3 ? std::nullopt : std::optional<Identity>(client);
    };
    auto flaky = Viewer::make(*defaults, main, std::move(options));
    EXPECT_FALSE(flaky->clientIdentity());
    // Two loads have run by the end of the first clientIdentity() call, both without a key. The
    // next call loads once more and succeeds; the one after it must use the kept key, so the count
    // stays at 3.
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(flaky->clientIdentity());
    EXPECT_TRUE(flaky->clientIdentity());
    EXPECT_EQ(loads, 3);
}

TEST_F(ViewerBehaviour, VisibleListShowsEachHostOnceSavedFirstOwnHostLeftOut) {
    TestPeer peer;
    const std::string saved = "SAVED00000000000";
    viewer->saveHost({saved, "Saved", Base64URL::encode(Bytes(32, 1)), std::nullopt});
    // "Zulu" carries the saved host's ID and moves to the front despite its name; the rest follow
    // by key. The two entries without an ID can't be shown to be the same host, so both stay.
    viewer->applyFound({
        {"Beta", service("Beta", peer.hostID())},
        {"Zulu", service("Zulu", saved)},
        {"Mine", service("Mine", "OWNHOST000000000")},
        {"Anon1", service("Anon1", std::nullopt)},
        {"Anon2", service("Anon2", std::nullopt)},
    });
    const auto keys = [&] {
        std::vector<std::string> out;
        for (const Found& found : viewer->visibleFound()) {
            out.push_back(found.key);
        }
        return out;
    };
    EXPECT_EQ(keys(), (std::vector<std::string>{"Zulu", "Anon1", "Anon2", "Beta", "Mine"}));
    // The own host's ID is applied to results already in the list, so "Mine" disappears without
    // another browse update.
    viewer->setOwnHostID("OWNHOST000000000");
    EXPECT_EQ(keys(), (std::vector<std::string>{"Zulu", "Anon1", "Anon2", "Beta"}));

    // The same host typed: the browsed entry wins until only the typed one has an open link.
    auto link = welcomed(peer, false);
    EXPECT_EQ(keys(), (std::vector<std::string>{"Zulu", "127.0.0.1:" + std::to_string(peer.port()), "Anon1",
                                                "Anon2"}));
    link->close("");
    EXPECT_EQ(keys(), (std::vector<std::string>{"Zulu", "Anon1", "Anon2", "Beta"}));
}

// Address, port, type and domain are the same in all results, so tests differ only in name,
// interface and text entries.
ServiceBrowser::Result result(std::string name, std::string interfaceName,
                              std::vector<std::pair<std::string, std::optional<std::string>>> txt) {
    ServiceBrowser::Result r;
    r.name = std::move(name);
    r.type = "_pravio._tcp";
    r.domain = "local";
    r.interfaceName = std::move(interfaceName);
    r.address = boost::asio::ip::make_address("127.0.0.1");
    r.port = 47820;
    r.txt = std::move(txt);
    return r;
}

TEST(HostDiscoveryRecords, TextEntriesBecomeHostIDAndPlatform) {
    const std::string id = "0123456789ABCDEF";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> txt;
        std::optional<std::string> hostID;
        std::optional<std::string> os;
    };
    // A bad value is dropped whole rather than shortened or repaired, and it costs only its own
    // field: the entry is still found, and an empty `id` leaves `os` usable. The valid ID has 16
    // characters. One more makes it too long, and a final "I" falls outside the alphabet.
    const Case cases[] = {
        {"both", {{"v", "2"}, {"id", id}, {"os", "linux"}}, id, "linux"},
        {"missing", {{"v", "2"}}, std::nullopt, std::nullopt},
        {"empty id", {{"id", ""}, {"os", "macos"}}, std::nullopt, "macos"},
        {"key without value", {{"id", std::nullopt}}, std::nullopt, std::nullopt},
        {"not UTF-8", {{"id", "\xff\xfe"}}, std::nullopt, std::nullopt},
        {"duplicated: the first counts", {{"id", id}, {"id", "FEDCBA9876543210"}}, id, std::nullopt},
        {"over-long id", {{"id", id + "0"}}, std::nullopt, std::nullopt},
        {"id outside the alphabet", {{"id", "0123456789ABCDEI"}}, std::nullopt, std::nullopt},
        {"over-long platform", {{"os", std::string(200, 'x')}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> warned;
        const auto found = HostDiscovery::foundFrom({result("Studio", "lo", c.txt)}, warned);
        ASSERT_EQ(found.size(), 1u);
        const Found& entry = found.at("Studio");
        EXPECT_EQ(entry.hostID, c.hostID);
        EXPECT_EQ(entry.os, c.os);
        EXPECT_EQ(entry.endpoint.host, "127.0.0.1");
        EXPECT_EQ(entry.endpoint.port, 47820);
        // The description joins name, type and domain with dots, then adds the interface after a
        // percent sign.
        EXPECT_EQ(entry.endpoint.description(), "Studio._pravio._tcp.local.%lo");
    }
}

TEST(HostDiscoveryRecords, OrdinaryInterfaceWinsOverPeerToPeer) {
    std::set<std::string> warned;
    // The results share one service name and so fold into one entry. The ordinary interface is
    // placed in the middle and then first, so the choice can't rest on its position.
    for (const auto& order :
         {std::vector<std::string>{"awdl0", "eth0", "llw0"}, std::vector<std::string>{"eth0", "awdl0"}}) {
        std::vector<ServiceBrowser::Result> results;
        for (const auto& name : order) {
            results.push_back(result("Studio", name, {}));
        }
        const auto found = HostDiscovery::foundFrom(results, warned);
        EXPECT_FALSE(found.at("Studio").peerToPeer);
        EXPECT_EQ(found.at("Studio").endpoint.interfaceName, "eth0");
    }
    // With peer-to-peer interfaces alone the host is still listed, but marked as such, and "llw0",
    // the later of the two results, is the one used.
    const auto onlyPeer =
        HostDiscovery::foundFrom({result("Studio", "awdl0", {}), result("Studio", "llw0", {})}, warned);
    EXPECT_TRUE(onlyPeer.at("Studio").peerToPeer);
    EXPECT_EQ(onlyPeer.at("Studio").endpoint.interfaceName, "llw0");
}

TEST_F(ViewerBehaviour, BrowsingFindsAPublishedHostWithItsRecord) {
    TestPeer peer;
    // Needs the Avahi tool and a running daemon. The record holds a second `id` after the right
    // one, so the rule that the first counts is also tested over the network.
    Testing::ToolProcess publisher({"avahi-publish-service", "Viewer Test Host", "_pravio._tcp",
                                    std::to_string(peer.port()), "v=2", "id=" + peer.hostID(), "os=linux",
                                    "id=FEDCBA9876543210"});
    viewer->startBrowsing();
    // Starting twice is deliberate: the second call must not disturb the browsing under way.
    viewer->startBrowsing();
    const auto find = [&]() -> const Found* {
        for (const Found& found : viewer->found()) {
            if (found.key == "Viewer Test Host") {
                return &found;
            }
        }
        return nullptr;
    };
    // Real service discovery takes its own time, so the wait allows up to 20 seconds and shows the
    // tool's output if nothing turns up.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return find() != nullptr; }, 20s))
        << publisher.output();
    // Copied out because the entry is used further on, while pumping the loop can change the
    // viewer's list.
    const Found found = *find();
    EXPECT_EQ(found.hostID, peer.hostID());
    EXPECT_EQ(found.os, "linux");
    EXPECT_EQ(found.endpoint.port, peer.port());

    // A found service connects by its resolved address.
    saveHost(peer);
    auto link = viewer->connect(found);
    EXPECT_EQ(link->pin(), peer.fingerprint());
    ASSERT_TRUE(peer.accept(main));
    EXPECT_TRUE(peer.nextOf(main, MessageType::greet));

    // Ending the tool withdraws the service, and the entry must then leave the list without any
    // call on the viewer.
    publisher.kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return find() == nullptr; }, 20s));
}

}  // namespace
}  // namespace Pravio
