// What hostile peers on loopback cost the host, bounded in count and time. A greeting flood: 200
// connections greeting with names of 1 MiB of U+0085 (which escapes to six bytes each): growth of
// the log file and of resident memory. A connection flood: 1000 silent TCP connections a second for
// 5 s while a paired device reconnects every 250 ms: how many of its 20 attempts are welcomed as
// paired within 3 s.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ResidentMemory.h"
#include "shared/base/Log.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/ScratchDirectory.h"
#include "support/host/HostUnderTest.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Bench::residentKiB;

// An error, such as a log that doesn't exist yet, counts as size 0.
std::uintmax_t fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// Standard output goes nowhere while a flood writes its lines there too.
class QuietOutput {
public:
    // The real output is duplicated before descriptor 1 is replaced, and the flush sends text
    // still buffered there before the switch.
    QuietOutput() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    // Both flushes come while descriptor 1 still points to /dev/null; after the restore, leftover
    // flood lines would reach the real output.
    ~QuietOutput() {
        flushLog();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

bool welcomedAsPaired(Testing::HostClient& client) {
    client.greet("Paired");
    const auto welcome = client.next(MessageType::welcome, 3s);
    if (!welcome) {
        return false;
    }
    // With exceptions off, a malformed body parses to a value that is no object, so it counts as
    // not paired, as does a missing key.
    const auto body = nlohmann::json::parse(asText(welcome->body), nullptr, false);
    return body.is_object() && body.value("paired", false);
}

}  // namespace

int main() {
    Testing::ScratchDirectory state;
    // Set before the host starts and the log directory is looked up, so both find the scratch
    // directory.
    state.useAs("XDG_STATE_HOME");
    Testing::HostUnderTest host({.kind = Testing::HostUnderTest::Kind::synthetic});
    SerialQueue queue("bench.clients");
    const auto logFile = *logDirectory() / "Pravio.log";

    // The paired device.
    TLSIdentity key;
    {
        Testing::HostClient first(queue, host.port());
        first.greet("Paired");
        const auto welcome = first.next(MessageType::welcome);
        const auto nonce = welcome ? nlohmann::json::parse(asText(welcome->body)).value("nonce", "") : "";
        // The proof is built from the nonce in the host's welcome, so pairing can't be sent before
        // that arrives.
        first.send(MessageType::pair, encodeJSON(Pair{first.pairProof(Testing::HostUnderTest::code, nonce)}));
        const auto outcome = first.next(MessageType::pairOutcome);
        if (!outcome || !decodeJSON<PairOutcome>(outcome->body)->ok) {
            std::printf("could not pair\n");
            return 1;
        }
        // The key outlives this client: the later reconnects present it to be recognised as the
        // device paired here.
        key = first.identity();
    }

    // Greeting flood.
    std::string name;
    // 524,138 characters of two UTF-8 bytes make 1,048,276 bytes, 300 short of 1 MiB, which leaves
    // that much for the rest of the message.
    for (int i = 0; i < (1048576 - 300) / 2; ++i) {
        name += "\u0085";
    }
    // Lines pending from the pairing go out first, so they don't count as growth.
    flushLog();
    const auto logBefore = fileSize(logFile);
    const long rssBefore = residentKiB();
    int greeted = 0;
    {
        QuietOutput quiet;
        // Declared after `quiet`, so the clients close while output is still silenced. Holding
        // them here keeps all 200 connections open at once.
        std::vector<std::unique_ptr<Testing::HostClient>> flood;
        for (int i = 0; i < 200; ++i) {
            flood.push_back(std::make_unique<Testing::HostClient>(queue, host.port()));
            flood.back()->greet(name);
        }
        for (auto& client : flood) {
            greeted += client->next(MessageType::welcome, 5s) ? 1 : 0;
        }
        flushLog();
    }
    const auto logGrowth = fileSize(logFile) - logBefore;
    // Read once the flood's clients, which live in this same process, are destroyed.
    const long rssGrowth = residentKiB() - rssBefore;
    std::printf("greeting flood: %d of 200 welcomed; log grew %ju bytes, resident memory %ld KiB\n", greeted,
                static_cast<std::uintmax_t>(logGrowth), rssGrowth);
    std::this_thread::sleep_for(1s);

    // Connection flood around a paired device.
    std::atomic<bool> flooding = true;
    std::thread flooder([&] {
        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> sockets;
        const auto begin = Clock::now();
        int n = 0;
        while (flooding && Clock::now() - begin < 6s) {
            boost::system::error_code error;
            auto& socket = sockets.emplace_back(io);
            // The overload with an error code keeps a refused connection from throwing, which
            // would end the whole process from this thread.
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), host.port()}, error);
            ++n;
            // Deadlines count from `begin`, so a slow connect is caught up: after one of 10 ms the
            // next ones follow without a pause until the schedule is met.
            std::this_thread::sleep_until(begin + n * 1ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    int welcomed = 0;
    {
        QuietOutput quiet;
        for (int attempt = 0; attempt < 20; ++attempt) {
            try {
                // A connection that throws counts as not welcomed. The client closes before the
                // pause, so each attempt connects anew.
                Testing::HostClient paired(queue, host.port(), {}, key);
                welcomed += welcomedAsPaired(paired) ? 1 : 0;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(250ms);
        }
    }
    // The thread uses `flooding` and `host` by reference, so it must be joined before either goes
    // away; its sockets stay open until it returns.
    flooding = false;
    flooder.join();
    std::printf("connection flood: the paired device was welcomed %d of 20 times\n", welcomed);

    std::printf("BENCH hostile_greeting_log_growth %.1f MiB\n", logGrowth / 1048576.0);
    std::printf("BENCH hostile_greeting_rss_growth %.1f MiB\n", rssGrowth / 1024.0);
    std::printf("BENCH hostile_flood_paired_welcomed %d of_20\n", welcomed);
    return 0;
}
