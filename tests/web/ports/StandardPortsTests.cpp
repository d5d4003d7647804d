#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/web/PortalFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::ToolProcess;

// Ports 443 and 80, bound inside the test environment's own network namespace only.
struct StandardPorts : Testing::PortalFixture {
    void SetUp() override {
        if (::geteuid() != 0 || std::getenv("PRAVIO_TESTENV") == nullptr) {
            GTEST_SKIP() << "ports 443 and 80 are bound only as root inside scripts/testenv";
        }
    }

    void startWithStandardPorts() {
        // The portal opens 443 and 80 in the same turn of its queue as its own port, and the
        // fixture returns after a later turn: both are open or failed by then.
        startPortal(0, true, std::nullopt);
    }
};

// What port 80 answers to raw request bytes; empty when it closes without a word.
std::string plainExchange(const std::string& request) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), 80});
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer;
}

std::string redirect(const std::string& location) {
    return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

TEST_F(StandardPorts, ServeOn443AndRedirectFrom80) {
    startWithStandardPorts();
    ASSERT_TRUE(portal->standardPortReady());
    EXPECT_EQ(log.matching("Web: https on port 443 too").size(), 1u);
    EXPECT_EQ(portal->publicOrigin("studio.local"), "https://studio.local");
    ToolProcess curl({"curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "https://127.0.0.1/app.js"});
    curl.waitForExit(10s);
    EXPECT_EQ(curl.output(), "200");

    struct Case {
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"GET /x?y=1 HTTP/1.1\r\nHost: 192.168.1.5:80\r\n\r\n", redirect("https://192.168.1.5/x")},
        {"POST /x HTTP/1.1\r\nHost: 192.168.1.5\r\n\r\n", redirect("https://192.168.1.5/x")},
        {"GET /x HTTP/1.1\r\nHost: [fe80::1]:80\r\n\r\n", redirect("https://[fe80::1]/x")},
        {"GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", redirect("https://h/")},
        {"GET ?q HTTP/1.1\r\nHost: h\r\n\r\n", redirect("https://h/")},
        {"GET /a%0d%0aSet-Cookie:%20x HTTP/1.1\r\nHost: h\r\n\r\n",
         redirect("https://h/a%0D%0ASet-Cookie:%20x")},
        {"GET /x HTTP/1.1\r\n\r\n", ""},
        {"GET /x HTTP/1.1\r\nHost: :80\r\n\r\n", ""},
        {"GET /x HTTP/1.1\r\nHost: a\rb\r\n\r\n", ""},
        {"GET /x HTTP/1.1\r\nHost: a b/c\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainExchange(c.request), c.answer) << c.request;
    }
}

TEST_F(StandardPorts, WithoutPort443TheRedirectNamesThePortalPort) {
    asio::io_context context;
    asio::ip::tcp::acceptor holder(context);
    holder.open(asio::ip::tcp::v6());
    holder.set_option(asio::ip::v6_only(false));
    // The other port test's connections to 443 may linger in TIME_WAIT; they don't hold the port
    // for a socket that asks to reuse it, while a listener would still hold it against the portal.
    holder.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    holder.bind({asio::ip::tcp::v6(), 443});
    holder.listen();
    startWithStandardPorts();
    EXPECT_FALSE(portal->standardPortReady());
    EXPECT_TRUE(log.matching("Web: https on port 443 too").empty());
    EXPECT_EQ(plainExchange("GET /x?y=1 HTTP/1.1\r\nHost: 192.168.1.5:80\r\n\r\n"),
              redirect("https://192.168.1.5:" + std::to_string(portal->port()) + "/x"));
}

}  // namespace
}  // namespace Pravio
