#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/service/ServerTestSupport.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Farewell.h"
#include "shared/wire/JSONCoding.h"
#include "support/AvahiBrowse.h"
#include "support/LogLines.h"
#include "support/OnMarkedMain.h"
#include "support/RawTLSPeer.h"
#include "support/TestIdentity.h"
#include "support/ToolProcess.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::lineNaming;
using Testing::LogLines;
using Testing::ServerRig;
using Testing::ToolProcess;
using tcp = asio::ip::tcp;

const std::string greeting = R"({"name":"Laptop","platform":"linux","protocol":2})";

TEST(ServerPorts, TheWebPortFollowsTheRequestedPort) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{47820, 47821}, {5000, 5100},   {65500, 64},
                                                             {0, 0},         {65435, 65535}, {65436, 0}};
    for (const auto& [requested, web] : cases) {
        EXPECT_EQ(Server::webPortFor(requested), web) << requested;
    }
}

// The connections' share of the descriptors: a bounded number of native ones in their handshake,
// three eighths for every kind together, so that with its own the process stays within half.
TEST(ServerPorts, TheNativePortsLimitsLeaveMostDescriptorsToTheRestOfTheProcess) {
    const struct {
        std::uint64_t descriptors;
        std::size_t handshaking, open;
    } cases[] = {{1024, 128, 384}, {4096, 256, 1536}, {1048576, 256, 393216}, {64, 8, 24}, {10, 8, 16}};
    for (const auto& c : cases) {
        const auto limits = Server::limitsFor(c.descriptors);
        EXPECT_EQ(limits.handshaking, c.handshaking) << c.descriptors;
        EXPECT_EQ(limits.open, c.open) << c.descriptors;
    }
}

TEST(ServerListen, BindsTheRequestedPortOrFallsBackToAnyAndStartsThePortalOnce) {
    struct Case {
        std::string name;
        std::uint16_t requested;
        bool occupied;
        bool needsNamespace;
    };
    const std::uint16_t free = Testing::freePort();
    const Case cases[] = {
        {"free fixed port", free, false, false},
        {"any port", 0, false, false},
        {"occupied fixed port", free, true, false},
        {"the standard port", defaultPort, false, true},
        {"the standard port taken", defaultPort, true, true},
    };
    for (const auto& c : cases) {
        if (c.needsNamespace && !Testing::insideTestNamespace()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        LogLines log;
        asio::io_context other;
        std::optional<tcp::acceptor> holder;
        if (c.occupied) {
            holder.emplace(other, tcp::endpoint(asio::ip::make_address("127.0.0.1"), c.requested));
        }
        ServerRig rig;
        ASSERT_EQ(rig.listen(c.requested), "ready");
        const std::uint16_t port = rig.server->port();
        EXPECT_NE(port, 0);
        const bool fellBack = c.occupied;
        if (c.requested != 0 && !fellBack) {
            EXPECT_EQ(port, c.requested);
        }
        const std::string failed = "Listener on port " + std::to_string(c.requested) +
                                   " failed (Address already in use); trying any port.";
        EXPECT_EQ(log.matching(failed).size(), fellBack ? 1u : 0u);
        const std::string id = hostID(rig.identity.fingerprint);
        EXPECT_EQ(log.matching("Listening on port " + std::to_string(port) + " as \"Test Host\" (host ID " +
                               id + ")")
                      .size(),
                  1u);

        const std::uint16_t webPort = fellBack ? 0 : Server::webPortFor(c.requested);
        EXPECT_EQ(rig.portal->snapshot(), std::vector<std::string>{"start " + std::to_string(webPort)});
        EXPECT_EQ(rig.portal->made, 1);
        EXPECT_EQ(rig.portal->wantedStandardPorts, c.requested == defaultPort && !fellBack);
        EXPECT_EQ(rig.portal->selfID, id);
    }
}

// The listening socket of this process bound to `port`, found among our open descriptors.
int listeningSocketOn(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
            address.ss_family != AF_INET) {
            continue;
        }
        if (ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

TEST(ServerListen, AListenerThatFailsWhenReadyIsReplacedOnAnyPortAndThePortalStays) {
    LogLines log;
    ServerRig rig;
    const std::uint16_t requested = Testing::freePort();
    ASSERT_EQ(rig.listen(requested), "ready");
    const int fd = listeningSocketOn(requested);
    ASSERT_GE(fd, 0);
    // Breaks the listening socket under the server, as the kernel would on a failure of its own.
    ::shutdown(fd, SHUT_RDWR);
    ASSERT_EQ(rig.states->pop(10s).value_or("none"), "ready");
    EXPECT_EQ(log.matching("Listener failed: ").size(), 1u);
    EXPECT_NE(rig.server->port(), 0);
    EXPECT_EQ(rig.portal->snapshot(), std::vector<std::string>{"start " + std::to_string(requested + 100)});
}

TEST(ServerListen, ReportsThatItCantListenWhenAnyPortFailsToo) {
    LogLines log;
    ServerRig::Options options;
    options.address = asio::ip::make_address("192.0.2.1");  // not an address of this machine
    ServerRig rig(options);
    const std::string state = rig.listen(6000);
    EXPECT_EQ(state, "Can\u2019t listen: Cannot assign requested address");
    EXPECT_EQ(log.matching("Listener on port 6000 failed (Cannot assign requested address); trying any port.")
                  .size(),
              1u);
    EXPECT_EQ(
        log.matching("Listener on port 0 failed (Cannot assign requested address); trying any port.").size(),
        1u);
    EXPECT_EQ(rig.portal->made, 0);
    EXPECT_EQ(rig.server->port(), 0);
}

TEST(ServerShutdown, StopsThePortalAndFreesThePortForTheNextServerAtOnce) {
    {
        ServerRig never;
        never.server->shutdownAndWait();
        EXPECT_EQ(never.portal->made, 0);
    }
    const std::uint16_t port = Testing::freePort();
    ServerRig first;
    ASSERT_EQ(first.listen(port), "ready");
    first.server->shutdownAndWait();
    EXPECT_EQ(first.portal->snapshot(),
              (std::vector<std::string>{"start " + std::to_string(port + 100), "stop"}));
    ServerRig second;
    EXPECT_EQ(second.listen(port), "ready");
    EXPECT_EQ(second.server->port(), port);
}

// Switching mirroring off happens on the main queue, which never waits for the network queue:
// the shutdown is posted there, ahead of whatever listens next on it.
TEST(ServerShutdown, FromTheMainQueueItIsPostedAndReturnsAtOnce) {
    const std::uint16_t port = Testing::freePort();
    ServerRig rig;
    ASSERT_EQ(rig.listen(port), "ready");
    Testing::onMarkedMain([&] { rig.server->shutdown(); });
    Testing::runOn(*rig.net, [] {});
    EXPECT_EQ(rig.portal->snapshot(),
              (std::vector<std::string>{"start " + std::to_string(port + 100), "stop"}));
    ServerRig next;
    EXPECT_EQ(next.listen(port), "ready") << "the port was given up";
}

// ---- Native clients ----

struct NativeClient {
    std::shared_ptr<TCPLink> link;
    std::unique_ptr<Testing::MessageSink> sink;
};

NativeClient dial(ServerRig& rig, SerialQueue& queue, const TLSIdentity& identity) {
    auto dialed = Testing::dialAndWait(queue, rig.endpoint(),
                                       TCPLink::tlsOptions(identity, std::nullopt, false, {}), 5s);
    NativeClient client{dialed.link, nullptr};
    if (dialed.link) {
        client.sink = std::make_unique<Testing::MessageSink>(queue, dialed.link);
    }
    return client;
}

TEST(ServerSessions, AWireLibraryClientIsAdmittedGreetsAndEndsOnce) {
    ServerRig rig;
    ASSERT_EQ(rig.listen(0), "ready");
    rig.host->onHello = [](const std::shared_ptr<ClientSession>& session, const Greeting& greeting) {
        session->setHello(greeting);
        session->send(frame(MessageType::welcome, 0, false, asBytes(R"({"hello":"back"})")));
    };
    SerialQueue clientQueue("client");
    const auto clientIdentity = Testing::makeTestIdentity();
    auto client = dial(rig, clientQueue, clientIdentity);
    ASSERT_TRUE(client.link);
    client.link->send(frame(MessageType::greet, 0, false, asBytes(greeting)));
    auto welcome = client.sink->messages->pop();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->header.rawType, code(MessageType::welcome));
    auto session = rig.sessions->pop();
    ASSERT_TRUE(session);
    Testing::runOn(*rig.main,
                   [&] { EXPECT_EQ((*session)->clientFingerprint, Testing::fingerprintOf(clientIdentity)); });

    client.link->send(frame(MessageType::ping, 0, false, Bytes{4, 5, 6}));
    auto pong = client.sink->messages->pop();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.rawType, code(MessageType::pong));
    EXPECT_EQ(pong->body, (Bytes{4, 5, 6}));

    client.link->close();
    EXPECT_TRUE(rig.host->waitFor("gone"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.host->count("gone"), 1);
}

TEST(ServerSessions, TheCommandLineToolGreetsByHandAndSeesTheWelcomeBytes) {
    ServerRig rig;
    ASSERT_EQ(rig.listen(0), "ready");
    rig.host->onHello = [](const std::shared_ptr<ClientSession>& session, const Greeting& greeting) {
        session->setHello(greeting);
        session->send(frame(MessageType::welcome, 0, false, asBytes(R"({"welcomed":"by the test host"})")));
    };
    const auto directory =
        std::filesystem::temp_directory_path() / ("pravio-server-" + std::to_string(::getpid()));
    const auto pem = Testing::writePEM(Testing::makeTestIdentity(), directory, "client");
    ToolProcess tool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(rig.server->port()),
                      "-tls1_3", "-alpn", "pravio/2", "-servername", "pravio", "-cert", pem.certificate,
                      "-key", pem.key, "-quiet", "-nocommands"});
    tool.write(asText(frame(MessageType::greet, 0, false, asBytes(greeting))));
    EXPECT_TRUE(tool.waitForOutput(R"({"welcomed":"by the test host"})", 10s)) << tool.output();
    ASSERT_TRUE(rig.host->waitFor("hello"));
    EXPECT_EQ(rig.host->events().front().text, "Laptop");
    tool.kill();
    EXPECT_TRUE(rig.host->waitFor("gone"));
    std::filesystem::remove_all(directory);
}

TEST(ServerSessions, BytesBeforeTLSEndTheSessionWithOneLogLine) {
    LogLines log;
    ServerRig rig;
    ASSERT_EQ(rig.listen(0), "ready");
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(rig.endpoint());
    const std::string text = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(socket, asio::buffer(text));
    ASSERT_TRUE(rig.host->waitFor("gone"));
    std::ostringstream endpoint;
    endpoint << socket.local_endpoint();
    EXPECT_EQ(log.matching("Connection from " + endpoint.str() + " failed: ").size(), 1u);
    EXPECT_EQ(rig.host->count("gone"), 1);
    EXPECT_EQ(rig.host->count("hello"), 0);
}

// Whether the peer has closed the connection: its end of stream is there to read. Waits no longer
// than `within`.
bool closedByPeer(tcp::socket& socket, std::chrono::milliseconds within) {
    pollfd poll{socket.native_handle(), POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(within.count())) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(socket.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Connections that never start TLS beyond the handshake limit close the oldest at once, its
// descriptor with it, long before the handshake's deadline; the newest stay.
TEST(ServerSessions, ConnectionsBeyondTheHandshakeLimitCloseTheOldestAtOnce) {
    ServerRig rig;
    ASSERT_EQ(rig.listen(0), "ready");
    const std::size_t limit = rig.server->limits.handshaking;
    ASSERT_GE(limit, 8u);
    ASSERT_LE(limit, 256u);
    constexpr std::size_t beyond = 4;
    asio::io_context context;
    std::vector<tcp::socket> sockets;
    for (std::size_t i = 0; i < limit + beyond; ++i) {
        sockets.emplace_back(context).connect(rig.endpoint());
    }
    // Well before the deadline that would close them anyway.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(TCPLink::connectTimeout) / 2;
    const auto until = std::chrono::steady_clock::now() + patience;
    for (std::size_t i = 0; i < beyond; ++i) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        EXPECT_TRUE(closedByPeer(sockets[i], std::max(left, 0ms))) << "connection " << i;
    }
    for (std::size_t i = beyond; i < sockets.size(); ++i) {
        EXPECT_FALSE(closedByPeer(sockets[i], 0ms)) << "connection " << i;
    }
    EXPECT_TRUE(rig.host->waitFor("gone"));
}

// A socket connected from one loopback address of many (127.0.0.0/8 is all this machine's).
tcp::socket connectFrom(asio::io_context& context, const std::string& source, const tcp::endpoint& to) {
    tcp::socket socket(context);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    socket.connect(to);
    return socket;
}

// Handshake places are shared by source: a flood from other addresses gives up its own oldest
// connections, and a device whose handshake is still to begin keeps its place and finishes it.
TEST(ServerSessions, AFloodFromOtherAddressesLeavesASlowDevicesHandshakeItsPlace) {
    ServerRig rig(ServerRig::Options{.descriptorLimit = 128});
    ASSERT_EQ(rig.listen(0), "ready");
    const std::size_t limit = rig.server->limits.handshaking;
    asio::io_context context;
    tcp::socket device = connectFrom(context, "127.0.0.1", rig.endpoint());
    std::vector<tcp::socket> flood;
    for (std::size_t i = 0; i < 3 * limit; ++i) {
        flood.push_back(connectFrom(context, "127.0.0." + std::to_string(2 + i % 3), rig.endpoint()));
    }
    // The flood's first connection went for room: every source over its share has given some up.
    EXPECT_TRUE(closedByPeer(flood.front(), 5000ms));
    EXPECT_FALSE(closedByPeer(device, 0ms));
    EXPECT_NO_THROW(Testing::RawTLSPeer(device.release(), Testing::makeTestIdentity()));
}

// However many sources a flood has, a device whose source got through before keeps its place:
// once every source holds one place, a source new to the listener gives up its own newest (the
// connection just come), not the device's handshake, the oldest.
TEST(ServerSessions, ManySourcesCantPushOutADeviceThatWasThereFirst) {
    ServerRig rig(ServerRig::Options{.descriptorLimit = 128});
    ASSERT_EQ(rig.listen(0), "ready");
    const std::size_t limit = rig.server->limits.handshaking;
    SerialQueue clientQueue("client");
    const auto identity = Testing::makeTestIdentity();
    {
        // The device's earlier connection, through its handshake and greeted.
        auto earlier = dial(rig, clientQueue, identity);
        ASSERT_TRUE(earlier.link);
        earlier.link->send(frame(MessageType::greet, 0, false, asBytes(greeting)));
        ASSERT_TRUE(rig.host->waitFor("hello"));
        earlier.link->close();
    }
    asio::io_context context;
    std::vector<tcp::socket> flood;
    const auto floodFrom = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t n = flood.size();
            flood.push_back(connectFrom(context, "127.0.1." + std::to_string(1 + n % 250), rig.endpoint()));
        }
    };
    floodFrom(limit);
    tcp::socket device = connectFrom(context, "127.0.0.1", rig.endpoint());
    floodFrom(4 * limit);
    // All of them are in once every connection beyond the limit has been closed.
    const std::size_t closing = flood.size() + 1 - limit;
    std::size_t closed = 0;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         closed < closing && std::chrono::steady_clock::now() < until;) {
        closed = 0;
        for (auto& socket : flood) {
            closed += closedByPeer(socket, 0ms) ? 1 : 0;
        }
        closed += closedByPeer(device, 0ms) ? 1 : 0;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(closed, closing);
    EXPECT_FALSE(closedByPeer(device, 0ms)) << "the device's handshake was ended for the flood";
    EXPECT_NO_THROW(Testing::RawTLSPeer(device.release(), identity));

    // Once the flood has gone, no source is kept for it.
    flood.clear();
    std::size_t waiting = 0, sources = 0;
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        Testing::runOn(*rig.net, [&] {
            waiting = rig.server->handshakesWaiting();
            sources = rig.server->handshakeSources();
        });
        if (waiting == 0) {
            break;
        }
    }
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(sources, 0u);
}

// Every connection's socket takes one of the places the listener's limit allows, all kinds
// together: with every place taken the port accepts nothing more (the kernel holds the rest), and
// a socket closing lets the next one in.
TEST(ServerSessions, AcceptingWaitsWhileEveryConnectionPlaceIsTaken) {
    ServerRig rig(ServerRig::Options{.descriptorLimit = 64});
    ASSERT_EQ(rig.listen(0), "ready");
    const std::size_t places = rig.server->limits.open;
    ASSERT_LE(places, 64u / 2);
    SerialQueue clientQueue("client");
    const auto identity = Testing::makeTestIdentity();
    std::vector<NativeClient> clients;
    for (std::size_t i = 0; i < places; ++i) {
        clients.push_back(dial(rig, clientQueue, identity));
        ASSERT_TRUE(clients.back().link) << "connection " << i;
    }
    EXPECT_EQ(rig.server->connectionsOpen(), places);
    auto beyond = dial(rig, clientQueue, identity);
    EXPECT_FALSE(beyond.link) << "a connection beyond the limit finished its handshake";
    {
        std::lock_guard lock(rig.keptMutex);
        EXPECT_EQ(rig.kept.size(), places);
    }
    clients.front().link->close();
    auto next = dial(rig, clientQueue, identity);
    EXPECT_TRUE(next.link) << "no connection was let in after one closed";
    if (next.link) {
        next.link->close();
    }
    for (auto& client : clients) {
        client.link->close();
    }
}

TEST(ServerSessions, ABrowserLinkFromThePortalBecomesAStartedSessionOfTheOwner) {
    ServerRig rig;
    ASSERT_EQ(rig.listen(0), "ready");
    auto link = std::make_shared<Testing::MemoryLink>(*rig.net);
    Testing::runOn(*rig.net, [&] {
        rig.portal->openSession(link);
        link->feed(frame(MessageType::greet, 0, false, asBytes(greeting)));
    });
    auto session = rig.sessions->pop();
    ASSERT_TRUE(session);
    for (int i = 0; i < 100; ++i) {
        bool said = false;
        Testing::runOn(*rig.net, [&] { said = !link->sent.empty(); });
        if (said) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    Testing::runOn(*rig.net, [&] {
        ASSERT_FALSE(link->sent.empty());
        const auto farewell = decodeJSON<Farewell>(Testing::decodeSent(link->sent.back()).body);
        EXPECT_EQ(farewell, (Farewell{"error", "Identify first."}));
    });
    EXPECT_TRUE(rig.host->waitFor("gone"));
}

// ---- Advertisement ----

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Every resolved `avahi-browse -rpt` line, browsed until one names `name` or time runs out.
std::vector<std::string> browse(const std::string& name) {
    return Testing::browseResolved(std::string(serviceType), name);
}

TEST(ServerAdvertisement, PublishesTheThreeEntriesAndRenamesASecondServerOfTheSameName) {
    if (!Testing::insideTestNamespace()) {
        GTEST_SKIP() << "mDNS runs only inside scripts/testenv";
    }
    const std::string name = uniqueName("PravioHost");
    ServerRig::Options options;
    options.name = name;
    options.advertise = true;
    ServerRig first(options);
    ASSERT_EQ(first.listen(0), "ready");
    // The name goes to whoever avahi registers first: the second server starts only once the
    // first one's entry is published, however long that takes on a busy machine.
    ASSERT_TRUE(lineNaming(browse(name), name)) << "never resolved " << name;
    ServerRig second(options);
    ASSERT_EQ(second.listen(0), "ready");
    ServerRig::Options quiet;
    quiet.name = uniqueName("PravioQuiet");
    ServerRig unadvertised(quiet);
    ASSERT_EQ(unadvertised.listen(0), "ready");

    const auto lines = browse(name + " #2");
    const auto line = lineNaming(lines, name);
    ASSERT_TRUE(line) << "never resolved " << name;
    // The tool prints a record's entries last first. The address is whichever of the loopback
    // host's records avahi resolved first, whatever the protocol of the line.
    const std::string expected = ";" + std::to_string(first.server->port()) +
                                 ";\"os=linux\" \"id=" + hostID(first.identity.fingerprint) + "\" \"v=2\"";
    EXPECT_TRUE(line->ends_with(";127.0.0.1" + expected) || line->ends_with(";::1" + expected)) << *line;
    const auto renamed = lineNaming(lines, name + " #2");
    ASSERT_TRUE(renamed) << "no renamed second server";
    EXPECT_NE(renamed->find(";" + std::to_string(second.server->port()) + ";"), std::string::npos)
        << *renamed;
    EXPECT_FALSE(lineNaming(lines, quiet.name));
}

TEST(ServerPortalOrigin, NoAddressWhileThePortalDoesNotListen) {
    LogLines log;
    ServerRig rig;  // its recording portal never listens
    ASSERT_EQ(rig.listen(0), "ready");
    EXPECT_EQ(rig.server->publicOrigin("192.0.2.7"), std::nullopt);
}

}  // namespace
}  // namespace Pravio
