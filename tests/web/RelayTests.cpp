/*
 * Drives the portal's WebSocket relay: a client run under Node opens a link naming a host ID, and
 * the portal serves it itself, turns it away or carries its bytes to that host over TLS. Hosts are
 * put straight into the directory instead of being discovered. Portal and directory state is
 * touched on the portal's queue, while the target listener has a queue of its own.
 */
#include "shared/identity/SPKI.h"
#include "support/web/PortalFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::runNodeTool;
using Testing::runOn;

struct PortalRelay : Testing::PortalFixture {
    SerialQueue targetQueue{"test.target"};

    void addHost(const std::string& id, const std::string& name, asio::ip::tcp::endpoint endpoint) {
        runOn(*queue, [&] {
            ServiceBrowser::Result result;
            result.name = name;
            result.address = endpoint.address();
            result.port = endpoint.port();
            result.txt = {{"v", "2"}, {"id", id}, {"os", "linux"}};
            directory->updateHosts({result});
        });
    }

    nlohmann::json openLink(const std::string& to, nlohmann::json steps = nlohmann::json::array()) {
        // Blocks until the client has finished and reports what it saw. The target goes into the
        // URL as it stands, so a caller must pass text that fits there.
        const nlohmann::json spec{
            {"origin", origin()}, {"protocols", {"pravio.2"}}, {"steps", steps}, {"waitMs", 15000}};
        return runNodeTool("ws-client.mjs", {url("/link?to=" + to), spec.dump()});
    }
};

// Echoes everything a link receives until its stream ends; on the link's queue.
void echoAll(const std::shared_ptr<TCPLink>& link, std::shared_ptr<Testing::Mailbox<bool>> ended) {
    // Asks for at least one byte and renews itself after each piece. The callback holds the link,
    // which keeps it alive while a receive is pending.
    link->receive(1, 1 << 20, [link, ended](Bytes data, bool isComplete, std::error_code error) {
        // Data can arrive together with the end of the stream, so it is echoed before the end is
        // looked at.
        if (!data.empty()) {
            link->send(std::move(data));
        }
        if (isComplete || error) {
            ended->push(true);
            link->close();
            return;
        }
        echoAll(link, ended);
    });
}

TEST_F(PortalRelay, UnknownTargetsGetNotFoundAndLeaveNothingBehind) {
    startPortal();
    const auto result = openLink("UNKNOWNHOST00000");
    // The upgrade succeeds first and the refusal comes as a close code, because browser scripts
    // can read a close code but not the status of a failed upgrade.
    EXPECT_TRUE(result.value("opened", false));
    EXPECT_EQ(result.value("closeCode", nlohmann::json()), 4404);
    EXPECT_EQ(result.value("closeReason", nlohmann::json()), "notFound");
    EXPECT_EQ(log.matching("Web: relay to UNKNOWNHOST00000: not on the network").size(), 1u);

    // The target decodes to an escape character, [2J and a number. The log must show the escape as
    // the text \x1B, and the number makes the lines distinct, so the one for 7 is found exactly
    // once.
    for (int i = 0; i < 20; ++i) {
        rawExchange({upgradeRequest("/link?to=%1b%5b2J" + std::to_string(i))}, {{"waitMs", 300}});
    }
    runOn(*queue, [this] { EXPECT_EQ(portal->upgradedCount(), 0u); });
    EXPECT_EQ(log.matching("Web: relay to \\x1B[2J7: not on the network").size(), 1u);
}

TEST_F(PortalRelay, OwnHostIDOrAnEmptyOneMeansThisHost) {
    startPortal();
    for (const std::string& to : {hostIDText, std::string()}) {
        const auto result = openLink(to, {{{"binary", "0a0b"}}, {{"expectBytes", 2}}, {{"close", 1000}}});
        EXPECT_EQ(result.value("received", nlohmann::json()), "0a0b") << to;
    }
    runOn(*queue, [this] { EXPECT_EQ(sessions.size(), 2u); });
}

TEST_F(PortalRelay, TargetThatRefusesClosesTheLinkNormally) {
    startPortal();
    asio::io_context context;
    asio::ip::tcp::endpoint closed;
    {
        // Binding and closing a listener leaves a port that was free a moment ago, where a
        // connection is refused.
        asio::ip::tcp::acceptor holder(context,
                                       asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed = holder.local_endpoint();
    }
    addHost("REFUSINGHOST0000", "Refusing", closed);
    const auto result = openLink("REFUSINGHOST0000");
    EXPECT_TRUE(result.value("opened", false));
    EXPECT_EQ(result.value("closeCode", nlohmann::json()), 1000);
    EXPECT_EQ(log.matching("Web: relaying a browser to \"Refusing\"").size(), 1u);
    EXPECT_EQ(log.matching("Web: relay waiting: ").size(), 1u);
    runOn(*queue, [this] { EXPECT_EQ(portal->upgradedCount(), 0u); });
}

TEST_F(PortalRelay, CarriesBytesBothWaysUnderAKeyOfItsOwn) {
    startPortal();
    std::mutex mutex;
    std::vector<Fingerprint> seen;
    const Identity target = Testing::freshIdentity();
    auto tls =
        TCPLink::tlsOptions(target.tls, std::nullopt, true, [&](const std::optional<Fingerprint>& peer) {
            std::lock_guard lock(mutex);
            if (peer) {
                seen.push_back(*peer);
            }
        });
    Testing::TestListener listener(targetQueue, tls);
    addHost("TARGETHOST000000", "Target", listener.endpoint());

    for (int round = 0; round < 2; ++round) {
        auto ended = std::make_shared<Testing::Mailbox<bool>>();
        // openLink blocks until the browser side is done, so the target has to accept and echo on
        // another thread.
        std::thread acceptor([&] {
            auto accepted = listener.next(10s);
            ASSERT_TRUE(accepted && accepted->link);
            runOn(targetQueue, [&] { echoAll(accepted->link, ended); });
        });
        // The client sends 5 + 300000 bytes and waits for all 300005 to come back. The result is
        // hex, two characters a byte, so 600010 characters are expected, beginning with the five
        // bytes and the first ff.
        const auto result = openLink("TARGETHOST000000", {{{"binary", "0102030405"}},
                                                          {{"binary", "ff"}, {"repeat", 300000}},
                                                          {{"expectBytes", 300005}},
                                                          {{"close", 1000}}});
        acceptor.join();
        EXPECT_EQ(result.value("received", "").size(), 2u * 300005) << result.dump().substr(0, 300);
        EXPECT_EQ(result.value("received", "").substr(0, 12), "0102030405ff");
        EXPECT_EQ(result.value("closeCode", nlohmann::json()), 1000);
        // The browser's close reaches the target as the end of its stream.
        EXPECT_TRUE(ended->pop(5s));
    }
    // The callback fills this list from the listener's side, hence the lock. Two different keys,
    // neither of them the portal's own, show that each relay connects under a fresh one.
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], identity.fingerprint);
    EXPECT_NE(seen[1], identity.fingerprint);
    EXPECT_NE(seen[0], seen[1]);
    runOn(*queue, [this] { EXPECT_EQ(portal->upgradedCount(), 0u); });
}

}  // namespace
}  // namespace Pravio
