/*
 * Runs real listeners on the loopback address and lets Chromium, driven by a Node tool, connect to
 * them. Each PortalHost posts its new sessions to its main queue, which attaches the recording
 * host and then puts the session in a mailbox where the test waits. The tests compare the keys
 * reported by the browser side with those the host holds, first directly and then through a second
 * host that relays.
 */
#include <unistd.h>

#include "host/service/ClientSession.h"
#include "host/service/Server.h"
#include "host/service/SessionTestSupport.h"
#include "support/web/PortalFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::Mailbox;
using Testing::runNodeTool;
using Testing::runOn;
using Testing::ToolProcess;

std::string hexOf(const Fingerprint& fingerprint) {
    return Testing::toHex(asText(ByteView(fingerprint)));
}

// A host's listener with its real web portal, on queues of its own; every session is admitted by a
// recording host on the main queue, as the host controller would.
struct PortalHost {
    std::shared_ptr<SerialQueue> net = std::make_shared<SerialQueue>("pravio.net");
    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("main");
    Identity identity = Testing::makeHostIdentity();
    std::string id = hostID(identity.fingerprint);
    std::shared_ptr<Testing::RecordingHost> host = std::make_shared<Testing::RecordingHost>();
    std::shared_ptr<Mailbox<std::shared_ptr<ClientSession>>> sessions =
        std::make_shared<Mailbox<std::shared_ptr<ClientSession>>>();
    std::shared_ptr<Server> server;

    PortalHost(const std::string& name, bool advertise) {
        Server::Settings settings;
        settings.queue = net;
        settings.main = main;
        settings.identity = identity;
        settings.name = name;
        settings.advertise = advertise;
        settings.address = asio::ip::make_address("127.0.0.1");
        // The callback holds the shared objects themselves and not this, so a task still queued
        // does not depend on the PortalHost being alive.
        settings.onSession = [main = main, host = host,
                              sessions = sessions](std::shared_ptr<ClientSession> session) {
            main->post([host, session, sessions] {
                // The host is attached before the push, so a session taken from the mailbox
                // already has it.
                session->setHost(host);
                sessions->push(session);
            });
        };
        server = Server::make(std::move(settings));
        // Port 0 lets the system pick a free port, so two hosts can run side by side.
        server->listen(0);
        // The web port reads 0 until the portal listens. The wait ends after about 5 s, and the
        // tests then assert on the port.
        for (int i = 0; i < 500 && server->webPort() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    ~PortalHost() {
        // The server stops first so that sessions still in the mailbox can be closed afterwards.
        // The empty tasks wait for work already queued on the network queue, and the pause between
        // them gives late work time to arrive before the server is released.
        server->shutdown();
        for (auto& session : sessions->drain()) {
            session->close();
        }
        runOn(*net, [] {});
        std::this_thread::sleep_for(100ms);
        runOn(*net, [] {});
        server.reset();
    }

    std::string page() const { return "https://127.0.0.1:" + std::to_string(server->webPort()) + "/"; }

    std::optional<Fingerprint> clientKeyOf(const std::shared_ptr<ClientSession>& session) {
        std::optional<Fingerprint> key;
        // The fingerprint is read on the network queue. Capturing key by reference relies on runOn
        // returning after the task has run.
        runOn(*net, [&] { key = session->clientFingerprint; });
        return key;
    }
};

struct PortalEndToEnd : ::testing::Test {
    Testing::LogLines log;
};

TEST_F(PortalEndToEnd, ChromiumProvesItsKeyAndGreetsThisHostsSession) {
    PortalHost a("Portal host", false);
    ASSERT_NE(a.server->webPort(), 0);
    const auto result = runNodeTool("chromium-link.mjs", {a.page()}, 60s);
    EXPECT_EQ(result.value("protocol", ""), "pravio.2") << result.dump();
    EXPECT_TRUE(result.value("hostProved", false));
    EXPECT_EQ(result.value("hostFingerprint", ""), hexOf(a.identity.fingerprint));

    auto session = a.sessions->pop(10s);
    ASSERT_TRUE(session);
    // events().front() below needs at least one event, so the greeting is awaited first.
    EXPECT_TRUE(a.host->waitFor("hello"));
    EXPECT_EQ(a.host->events().front().text, "Chromium");
    const auto key = a.clientKeyOf(*session);
    ASSERT_TRUE(key);
    EXPECT_EQ(hexOf(*key), result.value("fingerprint", ""));
    EXPECT_EQ(log.matching("Web: browser session from 127.0.0.1:").size(), 1u);
}

TEST_F(PortalEndToEnd, SecondHostIsListedAndReachedThroughTheRelay) {
    // Both hosts are advertised, so the process ID keeps their names apart from those of another
    // run on the same network.
    const std::string suffix = std::to_string(::getpid());
    PortalHost a("Relaying host " + suffix, true);
    PortalHost b("Target host " + suffix, true);
    ASSERT_NE(a.server->webPort(), 0);

    // The first host's list names the second, found over mDNS, and itself once.
    std::string hosts;
    // Discovery takes an unknown time, so the list is fetched up to 100 times with 200 ms between
    // tries. The -k option makes curl skip certificate checks.
    for (int i = 0; i < 100 && hosts.find(b.id) == std::string::npos; ++i) {
        ToolProcess curl({"curl", "-sk", a.page() + "api/hosts"});
        curl.waitForExit(10s);
        hosts = curl.output();
        std::this_thread::sleep_for(200ms);
    }
    // With exceptions off, bad JSON gives a discarded value in which contains() is false, so the
    // next assertion prints the raw reply.
    const auto list = nlohmann::json::parse(hosts, nullptr, false);
    ASSERT_TRUE(list.contains("hosts")) << hosts;
    int selves = 0;
    bool listed = false;
    // Other hosts on the network may be listed too, so the loop looks for these two instead of
    // comparing the whole list.
    for (const auto& entry : list.at("hosts")) {
        selves += entry.at("id") == a.id ? 1 : 0;
        if (entry.at("id") == b.id) {
            listed = true;
            EXPECT_EQ(entry.at("name"), "Target host " + suffix);
            EXPECT_EQ(entry.at("os"), std::string(platformWord));
            EXPECT_EQ(entry.at("this"), false);
        }
    }
    EXPECT_TRUE(listed) << hosts;
    EXPECT_EQ(selves, 1);
    ASSERT_FALSE(list.at("hosts").empty());
    EXPECT_EQ(list.at("hosts").at(0).at("id"), a.id);

    // The browser loads the first host's page but asks for the second host's ID, so the proven
    // fingerprint has to be the second's.
    const auto result = runNodeTool("chromium-link.mjs", {a.page(), b.id}, 60s);
    EXPECT_TRUE(result.value("hostProved", false)) << result.dump();
    EXPECT_EQ(result.value("hostFingerprint", ""), hexOf(b.identity.fingerprint));
    auto session = b.sessions->pop(10s);
    ASSERT_TRUE(session);
    EXPECT_TRUE(b.host->waitFor("hello"));
    const auto key = b.clientKeyOf(*session);
    ASSERT_TRUE(key);
    EXPECT_EQ(hexOf(*key), result.value("fingerprint", ""));
    // The relaying host must see no greeting of its own, since the session ends at the target.
    EXPECT_EQ(a.host->count("hello"), 0);
    EXPECT_EQ(log.matching("Web: relaying a browser to \"Target host " + suffix + "\"").size(), 1u);
}

}  // namespace
}  // namespace Pravio
