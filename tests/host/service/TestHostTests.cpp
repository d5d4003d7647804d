#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "shared/messages/Farewell.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/LinkHarness.h"
#include "support/ScratchDirectory.h"
#include "support/ToolProcess.h"

namespace Pravio::Testing {
namespace {

using namespace std::chrono_literals;

// The number of the first whole line "<prefix> <number>" the program prints, once it has.
std::optional<std::string> waitForLine(const ToolProcess& process, const std::string& prefix,
                                       std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        const std::string output = process.output();
        std::size_t start = 0;
        // Only lines that have ended: a number still being written is not read.
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            const std::string number = line.substr(std::min(line.size(), prefix.size() + 1));
            if (line.rfind(prefix + " ", 0) == 0 && !number.empty() &&
                number.find_first_not_of("0123456789") == std::string::npos) {
                return number;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The test host other end-to-end tests start: it prints its port and every code it shows, pairs
// like the program and quits on SIGTERM, saying farewell first.
TEST(TestHost, PrintsItsPortAndCodeAndPairsAClient) {
    ScratchDirectory home;
    home.useAs("HOME");
    ScratchDirectory data;
    data.useAs("XDG_DATA_HOME");
    ScratchDirectory config;
    config.useAs("XDG_CONFIG_HOME");
    ::setenv("PRAVIO_PORT", "0", 1);
    const std::string name = "Test host " + std::to_string(::getpid());
    ToolProcess host({PRAVIO_TEST_HOST, "--synthetic", "--name", name});
    ::unsetenv("PRAVIO_PORT");
    const auto port = waitForLine(host, "PORT", 20s);
    ASSERT_TRUE(port) << host.output();

    SerialQueue queue("test.client");
    HostClient client(queue, static_cast<std::uint16_t>(std::stoi(*port)));
    client.greet("End to end");
    const auto welcome = client.next(MessageType::welcome);
    ASSERT_TRUE(welcome);
    const auto body = nlohmann::json::parse(asText(welcome->body));
    EXPECT_EQ(body["paired"], false);
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["name"], name);
    const auto code = waitForLine(host, "PAIRING", 10s);
    ASSERT_TRUE(code) << host.output();
    EXPECT_EQ(code->size(), 8u);

    client.send(MessageType::pair, encodeJSON(Pair{client.pairProof(*code, body["nonce"])}));
    const auto outcome = client.next(MessageType::pairOutcome);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(decodeJSON<PairOutcome>(outcome->body)->ok);

    host.terminate();
    const auto farewell = client.next(MessageType::farewell);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(decodeJSON<Farewell>(farewell->body), (Farewell{"quit", std::nullopt}));
    EXPECT_EQ(host.waitForExit(10s), 0);
}

// The test host started with the usual desktop limit of 1024 descriptors, in folders of its own,
// with one device paired.
struct LimitedHost {
    ScratchDirectory home, data, config, state;
    std::optional<ToolProcess> process;
    std::uint16_t port = 0;
    TLSIdentity key;
    SerialQueue queue{"test.client"};
};

void startAndPair(LimitedHost& host) {
    host.home.useAs("HOME");
    host.data.useAs("XDG_DATA_HOME");
    host.config.useAs("XDG_CONFIG_HOME");
    host.state.useAs("XDG_STATE_HOME");
    ::setenv("PRAVIO_PORT", "0", 1);
    host.process.emplace(std::vector<std::string>{"prlimit", "--nofile=1024:1024", PRAVIO_TEST_HOST,
                                                  "--synthetic", "--name",
                                                  "Limited host " + std::to_string(::getpid())});
    ::unsetenv("PRAVIO_PORT");
    const auto port = waitForLine(*host.process, "PORT", 20s);
    ASSERT_TRUE(port) << host.process->output();
    host.port = static_cast<std::uint16_t>(std::stoi(*port));

    HostClient first(host.queue, host.port);
    first.greet("Paired");
    const auto welcome = first.next(MessageType::welcome);
    ASSERT_TRUE(welcome);
    const auto code = waitForLine(*host.process, "PAIRING", 10s);
    ASSERT_TRUE(code) << host.process->output();
    const auto nonce = nlohmann::json::parse(asText(welcome->body)).value("nonce", "");
    first.send(MessageType::pair, encodeJSON(Pair{first.pairProof(*code, nonce)}));
    const auto outcome = first.next(MessageType::pairOutcome);
    ASSERT_TRUE(outcome && decodeJSON<PairOutcome>(outcome->body)->ok);
    host.key = first.identity();
}

// Started with the usual desktop limit of 1024 descriptors, the host holds idle connections to its
// port within a bound well under it, closing the oldest beyond it at once, and a paired device
// still gets in while they are held; the host carries on and quits as usual.
TEST(TestHost, UnderADescriptorLimitHeldConnectionsLeaveRoomForAPairedDevice) {
    for (const int held : {1100, 5000}) {
        SCOPED_TRACE(std::to_string(held) + " held connections");
        LimitedHost limited;
        ASSERT_NO_FATAL_FAILURE(startAndPair(limited));
        ToolProcess& host = *limited.process;
        const std::uint16_t portNumber = limited.port;
        SerialQueue& queue = limited.queue;
        const TLSIdentity& key = limited.key;

        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> sockets;
        for (int i = 0; i < held; ++i) {
            auto& socket = sockets.emplace_back(io);
            socket.open(boost::asio::ip::tcp::v4());
            socket.non_blocking(true);
            boost::system::error_code pending;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), portNumber}, pending);
        }
        try {
            HostClient paired(queue, portNumber, {}, key);
            paired.greet("Paired");
            const auto welcome = paired.next(MessageType::welcome);
            ASSERT_TRUE(welcome);
            EXPECT_EQ(nlohmann::json::parse(asText(welcome->body)).value("paired", false), true);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "the paired device could not connect: " << failure.what();
        }
        const std::size_t descriptors = descriptorsOf(host.pid());
        EXPECT_GT(descriptors, 0u);
        EXPECT_LT(descriptors, 512u) << "descriptors held with " << held << " connections";

        sockets.clear();
        host.terminate();
        EXPECT_EQ(host.waitForExit(20s), 0) << host.output().substr(0, 4000);
    }
}

// Under the usual desktop limit of 1024 descriptors, connections past their handshake (a paired
// key's, which the unpaired limit never sends away) take no more than the connections' share: the
// host's descriptors stay within half the limit, and the rest wait in the kernel.
TEST(TestHost, UnderADescriptorLimitConnectionsPastTheirHandshakeStayWithinHalfOfIt) {
    LimitedHost limited;
    ASSERT_NO_FATAL_FAILURE(startAndPair(limited));
    ToolProcess& host = *limited.process;
    SerialQueue& queue = limited.queue;

    // In waves smaller than the handshake limit, so that none is closed for a newer one; a wave
    // beyond the share waits for its handshakes until they give up.
    const auto tls = TCPLink::tlsOptions(limited.key, std::nullopt, false, {});
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), limited.port);
    std::vector<std::shared_ptr<TCPLink>> links;
    std::size_t peak = 0;
    for (int wave = 0; wave < 6; ++wave) {
        auto done = std::make_shared<Mailbox<std::shared_ptr<TCPLink>>>();
        constexpr int perWave = 100;
        for (int i = 0; i < perWave; ++i) {
            TCPLink::dial(
                queue, endpoint, tls,
                [done](std::shared_ptr<TCPLink> link, std::error_code) { done->push(link); }, 3s);
        }
        for (int i = 0; i < perWave; ++i) {
            if (auto link = done->pop(10s).value_or(nullptr)) {
                links.push_back(std::move(link));
            }
        }
        peak = std::max(peak, descriptorsOf(host.pid()));
    }
    EXPECT_GT(links.size(), 300u) << "connections within the share were let in";
    EXPECT_LT(links.size(), 512u);
    EXPECT_LE(peak, 512u) << "descriptors of the host with " << links.size() << " connections";
    for (auto& link : links) {
        link->close();
    }
    host.terminate();
    EXPECT_EQ(host.waitForExit(20s), 0) << host.output().substr(0, 4000);
}

}  // namespace
}  // namespace Pravio::Testing
