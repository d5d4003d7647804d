#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "shared/messages/Farewell.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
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

}  // namespace
}  // namespace Pravio::Testing
