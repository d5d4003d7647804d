/*
 * Tests the portal's HTTPS server from outside, with curl, openssl, plain sockets and a raw
 * exchange tool, and compares whole responses byte for byte. A test starts the portal through the
 * fixture, in some cases after changing what it is built from, such as its identity or connection
 * places. Other tests cover load: how many unfinished connections the portal keeps, which ones it
 * ends, and that places come back. Its connection counts are read on its queue, and since
 * accepting and closing lag behind the client, tests poll them up to a deadline.
 */
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/web/PortalFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::PortalFixture;
using Testing::runOn;
using Testing::ToolProcess;

// Header order and spelling are part of the check. The length comes from the body given, so "Not
// here" yields Content-Length: 8 and an empty body yields 0.
std::string expectedResponse(const std::string& status, const std::string& type, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: "
           "no-referrer\r\n"
           "Permissions-Policy: clipboard-read=(self), clipboard-write=(self), fullscreen=(self), "
           "keyboard-map=(self)\r\nConnection: close\r\n\r\n" +
           body;
}

// Read in binary so that size and bytes match what the portal sends. A file that can't be opened
// gives an empty string.
std::string clientFile(const std::string& name) {
    std::ifstream in(std::filesystem::path(PRAVIO_CLIENT_DIR) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// -k skips the certificate check, and HTTP/1.1 is fixed so that status lines compare equal. curl
// gives up after 10 seconds, before the 15 the test waits for it.
std::string curl(std::vector<std::string> arguments) {
    std::vector<std::string> command{"curl", "-sk", "--http1.1", "--max-time", "10"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolProcess tool(command);
    tool.waitForExit(15s);
    return tool.output();
}

using Portal = PortalFixture;

TEST_F(Portal, RoutesAnswerWithTheirExactBytes) {
    startPortal();
    ASSERT_NE(portal->port(), 0);
    const std::string index = clientFile("index.html");
    const std::string hosts =
        "{\"hosts\":[{\"id\":\"" + hostIDText + "\",\"name\":\"Studio\",\"os\":\"linux\",\"this\":true}]}";
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // --path-as-is stops curl from tidying the path. //app.css parses to an empty path and so
    // isn't found, and get is refused because the method is compared with its case.
    const std::vector<Case> cases{
        {{"-i", url("/")}, expectedResponse("200 OK", "text/html; charset=utf-8", index)},
        {{"-i", url("/index.html")}, expectedResponse("200 OK", "text/html; charset=utf-8", index)},
        {{"-i", url("/app.css?x=1")},
         expectedResponse("200 OK", "text/css; charset=utf-8", clientFile("app.css"))},
        {{"-i", url("/app.js")},
         expectedResponse("200 OK", "text/javascript; charset=utf-8", clientFile("app.js"))},
        {{"-I", url("/app.js")}, expectedResponse("200 OK", "text/javascript; charset=utf-8", "")},
        {{"-i", url("/api/hosts")}, expectedResponse("200 OK", "application/json", hosts)},
        // HEAD of the host list carries the whole body; curl is told to read it.
        {{"-i", "-X", "HEAD", url("/api/hosts")}, expectedResponse("200 OK", "application/json", hosts)},
        {{"-i", "-X", "POST", url("/")},
         expectedResponse("405 Method Not Allowed", "text/plain", "GET only")},
        {{"-i", "-X", "get", url("/")}, expectedResponse("405 Method Not Allowed", "text/plain", "GET only")},
        {{"-i", url("/nothing")}, expectedResponse("404 Not Found", "text/plain", "Not here")},
        {{"-i", "--path-as-is", url("//app.css")},
         expectedResponse("404 Not Found", "text/plain", "Not here")},
        {{"-i", url("/link")}, expectedResponse("426 Upgrade Required", "text/plain", "WebSocket only")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curl(c.arguments), c.expected) << c.arguments[c.arguments.size() - 1];
    }
    // A request line without a target, in raw bytes.
    const auto answer = rawExchange({"GET\r\nHost: x\r\n\r\n"});
    // The tool reports received bytes as hex. A request line with no target can't be parsed, and
    // gets the same 405 as a wrong method.
    EXPECT_EQ(Testing::fromHexText(answer.value("received", "")),
              expectedResponse("405 Method Not Allowed", "text/plain", "GET only"));
}

// Idle connections beyond the portal's share end the oldest first: with 1024 descriptors for the
// whole process, 550 connections that never start TLS leave the portal able to answer a page.
TEST_F(Portal, IdleConnectionsCannotTakeEveryDescriptor) {
    startPortal();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    {
        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> idle;
        // Both ends of each connection live in this process, so holding all 550 would take 1100
        // descriptors, more than the 1024 allowed.
        for (int i = 0; i < 550; ++i) {
            boost::system::error_code error;
            auto& socket = idle.emplace_back(io);
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), portal->port()}, error);
            ASSERT_FALSE(error) << i << ": " << error.message();
        }
        // A connect succeeds in the kernel before the portal accepts it, so the count needs time
        // to reach the cap. The extra 200 ms afterwards lets an overshoot show.
        const auto settled = std::chrono::steady_clock::now() + 10s;
        while (onQueue<std::size_t>([&] { return portal->waitingCount(); }) <
                   WebPortal::maxWaitingConnections &&
               std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(onQueue<std::size_t>([&] { return portal->waitingCount(); }),
                  WebPortal::maxWaitingConnections);
        const auto answer = rawExchange({"GET /api/hosts HTTP/1.1\r\nHost: x\r\n\r\n"}, {{"waitMs", 5000}});
        EXPECT_EQ(Testing::fromHexText(answer.value("received", std::string())).substr(0, 15),
                  "HTTP/1.1 200 OK");
        idle.clear();
        const auto drained = std::chrono::steady_clock::now() + 10s;
        while (onQueue<std::size_t>([&] { return portal->waitingCount(); }) > 0 &&
               std::chrono::steady_clock::now() < drained) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// A socket connected from one loopback address of many (127.0.0.0/8 is all this machine's).
boost::asio::ip::tcp::socket connectFrom(boost::asio::io_context& io, const std::string& source,
                                         std::uint16_t port) {
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system choose the port, while the fixed address decides which source the
    // portal counts this connection under.
    socket.bind({boost::asio::ip::make_address(source), 0});
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

// Whether the portal has closed the connection: its end of stream is there to read now.
bool closedByPeer(boost::asio::ip::tcp::socket& socket) {
    pollfd poll{socket.native_handle(), POLLIN, 0};
    char byte = 0;
    // Peeking leaves data in place, so the same socket can be asked again. recv gives 0 at an end
    // of stream and -1 after a reset, and both count as closed; the poll before it rules out a -1
    // that just means nothing has come.
    return ::poll(&poll, 1, 0) > 0 && ::recv(socket.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Finishes TLS on a socket connected a while ago (a browser slow to begin), asks for the host list
// and closes it; the status line that came back, empty when none did.
std::string statusOver(int fd) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context.get()), SSL_free);
    // Bounds each read to 10 seconds, so a portal that stays silent fails the test instead of
    // hanging it.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL_set_fd(ssl.get(), fd);
    std::string answer;
    if (SSL_connect(ssl.get()) == 1) {
        const std::string request = "GET /api/hosts HTTP/1.1\r\nHost: x\r\n\r\n";
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
        std::array<char, 256> buffer{};
        if (const int got = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size())); got > 0) {
            answer.assign(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    // SSL_set_fd doesn't make the SSL object the owner of the descriptor, so it is closed by hand
    // once the object is gone. The caller must not use it afterwards.
    ssl.reset();
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// The portal's waiting places are shared by source as the native listener's are: a flood from a
// few sources, or from more sources than there are places, leaves a slow browser that was there
// first its place, and it finishes its request.
TEST_F(Portal, PortalPerSourceFloodsLeaveASlowBrowserItsPlace) {
    startPortal();
    // The first case opens 50 x 3 = 150 connections and the second 200. Each has its own address
    // range, so the second starts with sources the portal has not met.
    const struct {
        const char* name;
        int sources, each;
        bool servedBefore;  // the browser's address had an answer before the flood
        const char* prefix;
    } cases[] = {
        {"50 sources of three connections each", 50, 3, false, "127.0.2."},
        {"200 sources of one, the browser's served before", 200, 1, true, "127.0.3."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.servedBefore) {
            ASSERT_EQ(curl({"-i", url("/api/hosts")}).substr(0, 15), "HTTP/1.1 200 OK");
        }
        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> flood;
        std::optional<boost::asio::ip::tcp::socket> browser;
        for (int round = 0; round < c.each; ++round) {
            for (int source = 0; source < c.sources; ++source) {
                flood.push_back(connectFrom(io, c.prefix + std::to_string(1 + source), portal->port()));
                // The browser joins after ten flood connections, which makes it older than nearly
                // all the rest. Ending the oldest first, whatever their source, would soon reach
                // it.
                if (flood.size() == 10) {
                    browser.emplace(connectFrom(io, "127.0.0.1", portal->port()));
                }
            }
        }
        // The browser adds one to the flood, and the portal keeps exactly its cap: with 150 in the
        // flood, 151 minus the cap must close. The flood has to exceed the cap, or this unsigned
        // difference would wrap.
        const std::size_t closing = flood.size() + 1 - WebPortal::maxWaitingConnections;
        std::size_t closed = 0;
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             closed < closing && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms)) {
            // Counts afresh on each pass, which works because a closed socket keeps reading as
            // closed.
            closed = closedByPeer(*browser) ? 1 : 0;
            for (auto& socket : flood) {
                closed += closedByPeer(socket) ? 1 : 0;
            }
        }
        ASSERT_EQ(closed, closing);
        EXPECT_FALSE(closedByPeer(*browser)) << "the browser's connection was ended for the flood";
        // release takes the descriptor out of the socket object, and statusOver closes it. The
        // browser's handshake begins only here, after the flood has been dealt with.
        EXPECT_EQ(statusOver(browser->release()), "HTTP/1.1 200 OK");

        flood.clear();
        std::size_t waiting = 0, sources = 0;
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            // Both counts are read in one turn of the queue, so they describe the same moment.
            runOn(*queue, [&] {
                waiting = portal->waitingCount();
                sources = portal->waitingSources();
            });
            if (waiting == 0) {
                break;
            }
        }
        EXPECT_EQ(waiting, 0u);
        EXPECT_EQ(sources, 0u) << "no source is kept for a flood that has gone";
    }
}

// Every socket the portal holds (and a handshake's duplicate of it) takes one of the places it
// shares with the native listener: with all taken, it accepts nothing more until one is given back.
TEST_F(Portal, AcceptingWaitsWhileEveryConnectionPlaceIsTaken) {
    // Set before the start, so that the portal is built with these eight places.
    places = ConnectionPlaces::make(8);
    startPortal();
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> idle;
    // Ten clients for eight places. Their connects still succeed, because the system queues them
    // until the portal accepts.
    for (int i = 0; i < 10; ++i) {
        idle.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), portal->port()});
    }
    const auto settled = std::chrono::steady_clock::now() + 10s;
    while (places->held() < places->limit && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(10ms);
    }
    // The empty task runs only after the queue has finished what it was doing, so the counts below
    // aren't taken halfway through an accept.
    runOn(*queue, [] {});
    EXPECT_EQ(places->held(), places->limit);
    // With 8 places and two taken by each handshake, 4 connections are waiting.
    EXPECT_EQ(onQueue<std::size_t>([&] { return portal->waitingCount(); }), places->limit / 2)
        << "each connection in its handshake holds its socket and a duplicate";
    idle.clear();
    const auto drained = std::chrono::steady_clock::now() + 10s;
    while (places->held() > 0 && std::chrono::steady_clock::now() < drained) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(places->held(), 0u) << "every place was given back once the connections closed";
}

TEST_F(Portal, SpeaksTLSTwelveAndUpWithHTTPOneOneAndAsksNoCertificate) {
    startPortal();
    const std::string address = "127.0.0.1:" + std::to_string(portal->port());
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // A client offering only h2 still gets its connection, without a negotiated protocol, while
    // TLS 1.1 must be turned away with an alert.
    const std::vector<Case> cases{
        {{"-tls1_3", "-alpn", "h2,http/1.1"}, "ALPN protocol: http/1.1"},
        {{"-tls1_2"}, "Protocol  : TLSv1.2"},
        {{"-tls1_2", "-alpn", "h2"}, "No ALPN negotiated"},
        {{"-tls1_3"}, "No client certificate CA names sent"},
        {{"-tls1_1"}, "alert"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{"openssl", "s_client", "-connect", address};
        command.insert(command.end(), c.options.begin(), c.options.end());
        ToolProcess tool(command);
        tool.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(tool.waitForOutput(c.expected, 10s)) << c.options[0] << "\n" << tool.output();
    }
}

TEST_F(Portal, HostListPutsThisHostFirstThenOthersByName) {
    startPortal();
    runOn(*queue, [this] {
        auto result = [](std::string name, std::string id, std::optional<std::string> os) {
            ServiceBrowser::Result r;
            r.name = std::move(name);
            r.address = asio::ip::make_address("127.0.0.1");
            r.port = 1;
            r.txt = {{"v", "2"}, {"id", std::move(id)}};
            if (os) {
                r.txt.emplace_back("os", *os);
            }
            return r;
        };
        // zeta, Alpha, beta come out as Alpha, beta, zeta. The portal's own ID appears once, under
        // Studio and not under mine; the result with an empty ID is left out, and a missing os
        // becomes an empty string.
        directory->updateHosts({result("zeta", "ZZZZZZZZZZZZZZZZ", "linux"),
                                result("Alpha", "AAAAAAAAAAAAAAAA", std::nullopt),
                                result("beta", "BBBBBBBBBBBBBBBB", "macos"),
                                result("mine", hostIDText, "linux"), result("no id", "", "linux")});
    });
    EXPECT_EQ(curl({url("/api/hosts")}),
              "{\"hosts\":[{\"id\":\"" + hostIDText +
                  "\",\"name\":\"Studio\",\"os\":\"linux\",\"this\":true},"
                  "{\"id\":\"AAAAAAAAAAAAAAAA\",\"name\":\"Alpha\",\"os\":\"\",\"this\":false},"
                  "{\"id\":\"BBBBBBBBBBBBBBBB\",\"name\":\"beta\",\"os\":\"macos\",\"this\":false},"
                  "{\"id\":\"ZZZZZZZZZZZZZZZZ\",\"name\":\"zeta\",\"os\":\"linux\",\"this\":false}]}");
}

TEST_F(Portal, HeaderPastTheCapOrCutShortGetsNoAnswer) {
    startPortal();
    struct Case {
        std::vector<std::string> chunks;
        nlohmann::json spec;
    };
    // 16400 characters are past the cap and the 16000 further down are not, so the cap lies
    // between. In the second case the 500 ms gap lets the cap be passed before the blank line
    // arrives.
    const std::vector<Case> cases{
        {{"GET / HTTP/1.1\r\nX: " + std::string(16400, 'a')}, {{"waitMs", 5000}}},
        // The blank line comes, but only after the cap was passed.
        {{"GET / HTTP/1.1\r\nX: " + std::string(16400, 'a'), "\r\n\r\n"}, {{"waitMs", 5000}, {"gapMs", 500}}},
        // The client ends its side before its header is complete.
        {{"GET / HTTP/1.1\r\nHost: x\r\n"}, {{"waitMs", 5000}, {"end", true}}},
    };
    for (const auto& c : cases) {
        const auto answer = rawExchange(c.chunks, c.spec);
        EXPECT_EQ(answer.value("received", nlohmann::json()), "") << c.spec.dump();
        // A recorded close time shows that the connection was ended, and that the client's wait
        // didn't just run out.
        EXPECT_FALSE(answer.value("closedAfterMs", nlohmann::json()).is_null()) << c.spec.dump();
    }
    // Exactly at the blank line a long header is still answered.
    const auto answer = rawExchange({"GET /nothing HTTP/1.1\r\nX: " + std::string(16000, 'a') + "\r\n\r\n"});
    EXPECT_EQ(Testing::fromHexText(answer.value("received", "")),
              expectedResponse("404 Not Found", "text/plain", "Not here"));
}

TEST_F(Portal, ClientTricklingItsHeaderIsCutOffAtTheDeadline) {
    startPortal();
    // Pieces keep coming a second apart, so a timeout renewed by each would not fire; the deadline
    // must run from the start. The client waits 25 seconds, well past the 14 to 17 expected, so
    // the close is the portal's.
    const auto answer = rawExchange({"GET / HTTP/1.1\r\nHost: x\r\nX: trickle trickle trickle\r\n\r\n"},
                                    {{"trickle", true}, {"gapMs", 1000}, {"waitMs", 25000}});
    EXPECT_EQ(answer.value("received", nlohmann::json()), "");
    ASSERT_FALSE(answer.value("closedAfterMs", nlohmann::json()).is_null());
    EXPECT_GE(answer.value("closedAfterMs", -1), 14000);
    EXPECT_LE(answer.value("closedAfterMs", -1), 17000);
}

TEST_F(Portal, FiveHundredIdleConnectionsLeaveItAnswering) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft limit to 4096 where the hard one allows it, and leaves a higher one alone.
    // Both ends of 500 connections take 1000 descriptors in this process.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &limit);
    startPortal();
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> idle;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), portal->port());
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back(context);
        idle.back().connect(endpoint);
    }
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url("/")}), "200");
}

TEST_F(Portal, FixedPortTakenMeansAnyPort) {
    asio::io_context context;
    asio::ip::tcp::acceptor holder(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto taken = holder.local_endpoint().port();
    startPortal(taken);
    ASSERT_NE(portal->port(), 0);
    EXPECT_NE(portal->port(), taken);
    EXPECT_EQ(log.matching("Web: https on port " + std::to_string(portal->port())).size(), 1u);
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url("/app.css")}), "200");
}

TEST_F(Portal, WithoutAUsableCertificateItSaysSoAndStaysWithoutListeners) {
    // Emptied before the start, so the portal comes up with no certificate to serve. Port 0
    // afterwards means it listens nowhere.
    identity.tls = {};
    startPortal(47999);
    EXPECT_EQ(portal->port(), 0);
    EXPECT_EQ(log.matching("Web: can't listen: ").size(), 1u);
}

TEST_F(Portal, PublicOriginNamesThePortUnlessPort443Serves) {
    startPortal();
    EXPECT_EQ(portal->publicOrigin("192.168.1.5"), "https://192.168.1.5:" + std::to_string(portal->port()));
}

// A handler that locked the portal as its listener closed may hold it last. The queue must still be
// joined by the test's teardown, never left to end alone on its own thread while the process exits.
TEST_F(Portal, TeardownOutlastsAQueueTaskHoldingThePortalLast) {
    startPortal();
    // Passes the portal on from turn to turn of its queue until everyone else has let go of it.
    struct Holder {
        // Moves its own reference from task to task, so the count falls to 1 once the others have
        // let go. It then returns without posting again, and the portal is destroyed on the
        // queue's own thread.
        static void pass(asio::io_context& context, std::shared_ptr<WebPortal> portal) {
            if (portal.use_count() > 1) {
                asio::post(context, [&context, portal = std::move(portal)]() mutable {
                    pass(context, std::move(portal));
                });
            }
        }
    };
    // A weak pointer, so the test doesn't keep the queue alive itself and can see whether teardown
    // really ended it.
    const std::weak_ptr<SerialQueue> queueLeft = queue;
    Holder::pass(queue->context(), portal);
    EXPECT_TRUE(tearDownPortal());
    EXPECT_TRUE(queueLeft.expired());
}

}  // namespace
}  // namespace Pravio
