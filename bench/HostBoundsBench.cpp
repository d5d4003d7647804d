// What floods of connections cost the host program (the test host on the synthetic desktop, a
// process of its own), against the same work without the flood:
// - a burst of 4000 connections opened at once and held: how long a paired device then takes to be
//   welcomed, beside the same device on a quiet host;
// - 2000 idle connections held against a host started with 1024 descriptors: the descriptors its
//   native port then holds (the host's count less its count when idle), beside its handshake limit;
// - connections opened and dropped at over 4000 a second for 15 s: how fast the log file grows,
//   beside how fast it would grow with the lines it left out (counted in its once-a-second summaries).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/service/Server.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/ScratchDirectory.h"
#include "support/ToolProcess.h"

namespace {

using namespace Pravio;
using Testing::descriptorsOf;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// The number of the last whole line "<prefix> <number>" the program printed, once there is one.
std::optional<std::string> waitForLine(const Testing::ToolProcess& process, const std::string& prefix,
                                       std::chrono::milliseconds timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        const std::string output = process.output();
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            if (line.rfind(prefix + " ", 0) == 0) {
                const std::string number = line.substr(prefix.size() + 1);
                if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
                    return number;
                }
            }
        }
    }
    return std::nullopt;
}

std::uintmax_t sizeOr0(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// One host program in folders of its own, with one paired device.
class Host {
public:
    explicit Host(std::optional<int> descriptorLimit) {
        home_.useAs("HOME");
        data_.useAs("XDG_DATA_HOME");
        config_.useAs("XDG_CONFIG_HOME");
        state_.useAs("XDG_STATE_HOME");
        ::setenv("PRAVIO_PORT", "0", 1);
        std::vector<std::string> command;
        if (descriptorLimit) {
            const std::string limit = std::to_string(*descriptorLimit);
            command = {"prlimit", "--nofile=" + limit + ":" + limit};
        }
        command.insert(command.end(), {PRAVIO_BENCH_HOST, "--synthetic", "--name", "Bench host"});
        process_.emplace(command);
        ::unsetenv("PRAVIO_PORT");
        const auto port = waitForLine(*process_, "PORT", 30s);
        if (!port) {
            std::printf("the host did not start: %s\n", process_->output().c_str());
            std::exit(1);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
        Testing::HostClient first(queue, port_);
        first.greet("Paired");
        const auto welcome = first.next(MessageType::welcome);
        const auto code = waitForLine(*process_, "PAIRING", 10s);
        const auto nonce = welcome ? nlohmann::json::parse(asText(welcome->body)).value("nonce", "") : "";
        first.send(MessageType::pair, encodeJSON(Pair{first.pairProof(code.value_or(""), nonce)}));
        const auto outcome = first.next(MessageType::pairOutcome);
        if (!outcome || !decodeJSON<PairOutcome>(outcome->body)->ok) {
            std::printf("could not pair\n");
            std::exit(1);
        }
        key_ = first.identity();
    }
    ~Host() {
        process_->terminate();
        process_->waitForExit(20s);
    }

    // Seconds from dialling until the paired device's welcome says so; none when it isn't.
    std::optional<double> pairedWelcome() {
        const auto began = Clock::now();
        try {
            Testing::HostClient paired(queue, port_, {}, key_);
            paired.greet("Paired");
            const auto welcome = paired.next(MessageType::welcome, 60s);
            if (!welcome || !nlohmann::json::parse(asText(welcome->body)).value("paired", false)) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(Clock::now() - began).count();
    }

    // Of the log written after its first `from` bytes: the sum of the counts of connection lines
    // left out, and the mean size of the lines that were written.
    std::pair<long, double> leftOutLines(std::uintmax_t from) const {
        const auto folder = state_.path() / "pravio";
        std::string text;
        for (const auto* name : {"Pravio.log.1", "Pravio.log"}) {
            std::ifstream in(folder / name, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        text = text.size() > from ? text.substr(from) : std::string();
        long leftOut = 0, lines = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line); ++lines) {
            const auto at = line.find(" connection lines left out");
            const auto space = line.find(' ');
            if (at != std::string::npos && space != std::string::npos && space < at) {
                leftOut += std::strtol(line.c_str() + space + 1, nullptr, 10);
            }
        }
        return {leftOut, lines ? static_cast<double>(text.size()) / static_cast<double>(lines) : 0.0};
    }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    std::uintmax_t logBytes() const {
        const auto folder = state_.path() / "pravio";
        return sizeOr0(folder / "Pravio.log") + sizeOr0(folder / "Pravio.log.1");
    }

    SerialQueue queue{"bench.clients"};

private:
    Testing::ScratchDirectory home_, data_, config_, state_;
    std::optional<Testing::ToolProcess> process_;
    std::uint16_t port_ = 0;
    TLSIdentity key_;
};

// Connections opened at once and left open; their connects finish in the kernel's own time.
std::vector<tcp::socket> holdConnections(boost::asio::io_context& io, std::uint16_t port, int count) {
    std::vector<tcp::socket> sockets;
    sockets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& socket = sockets.emplace_back(io);
        socket.open(tcp::v4());
        socket.non_blocking(true);
        boost::system::error_code pending;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, pending);
    }
    return sockets;
}

// Seconds until the count stops changing for a while (the host has taken the burst in).
void waitUntilSteady(pid_t pid) {
    std::size_t last = descriptorsOf(pid);
    for (int steady = 0, rounds = 0; steady < 10 && rounds < 600; ++rounds) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = descriptorsOf(pid);
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
}

}  // namespace

int main() {
    // A paired device behind a burst of 4000 held connections.
    double quietWait = 0, burstWait = -1;
    {
        Host host(std::nullopt);
        quietWait = host.pairedWelcome().value_or(-1);
        boost::asio::io_context io;
        auto sockets = holdConnections(io, host.port(), 4000);
        burstWait = host.pairedWelcome().value_or(-1);
        std::printf(
            "paired device welcomed after %.3f s on a quiet host, %.3f s behind 4000 held connections\n",
            quietWait, burstWait);
    }

    // Descriptors of a host limited to 1024 while 2000 idle connections are held.
    std::size_t idleFds = 0, heldFds = 0;
    bool pairedIn = false;
    const auto bound = Server::limitsFor(1024).handshaking;
    {
        Host host(1024);
        waitUntilSteady(host.pid());
        idleFds = descriptorsOf(host.pid());
        boost::asio::io_context io;
        auto sockets = holdConnections(io, host.port(), 2000);
        waitUntilSteady(host.pid());
        heldFds = descriptorsOf(host.pid());
        pairedIn = host.pairedWelcome().has_value();
        std::printf(
            "host limited to 1024 descriptors: %zu when idle, %zu with 2000 idle connections held "
            "(handshake limit %zu); paired device %s\n",
            idleFds, heldFds, bound, pairedIn ? "welcomed" : "NOT welcomed");
    }

    // The log while connections come and go at over 4000 a second.
    double perMinute = 0, unbudgetedPerMinute = 0, rate = 0;
    {
        Host host(std::nullopt);
        constexpr auto during = 15s;
        std::this_thread::sleep_for(500ms);
        const auto before = host.logBytes();
        std::atomic<long> connects{0};
        std::vector<std::thread> flooders;
        const auto began = Clock::now();
        for (int t = 0; t < 6; ++t) {
            flooders.emplace_back([&] {
                boost::asio::io_context io;
                while (Clock::now() - began < during) {
                    tcp::socket socket(io);
                    boost::system::error_code error;
                    socket.connect({boost::asio::ip::make_address("127.0.0.1"), host.port()}, error);
                    if (!error) {
                        // Reset on close: no port is left waiting, however many connections come.
                        socket.set_option(boost::asio::socket_base::linger(true, 0), error);
                        ++connects;
                    }
                }
            });
        }
        for (auto& flooder : flooders) {
            flooder.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        // One more connection a second later brings the last summary of lines left out; the
        // paired device's welcome comes after every line the flood wrote.
        std::this_thread::sleep_for(1s);
        {
            boost::asio::io_context io;
            tcp::socket last(io);
            boost::system::error_code ignored;
            last.connect({boost::asio::ip::make_address("127.0.0.1"), host.port()}, ignored);
        }
        host.pairedWelcome();
        std::this_thread::sleep_for(500ms);
        const double grown = static_cast<double>(host.logBytes() - before) / 1048576.0;
        rate = static_cast<double>(connects.load()) / seconds;
        perMinute = grown / seconds * 60;
        // What the lines left out would have added, at the size of the lines written.
        const auto [leftOut, lineBytes] = host.leftOutLines(before);
        unbudgetedPerMinute = (grown + static_cast<double>(leftOut) * lineBytes / 1048576.0) / seconds * 60;
        std::printf(
            "%.0f connections a second for %.1f s: the log grew %.3f MiB (%.3f MiB a minute); with the %ld "
            "lines left out it would grow %.1f MiB a minute\n",
            rate, seconds, grown, perMinute, leftOut, unbudgetedPerMinute);
    }

    std::printf("BENCH accept_burst_quiet_paired_wait %.3f s\n", quietWait);
    std::printf("BENCH accept_burst_4000_paired_wait %.3f s\n", burstWait);
    std::printf("BENCH native_port_fds_idle_host %zu fds\n", idleFds);
    std::printf("BENCH native_port_fds_under_2000_idle %zu fds\n", heldFds > idleFds ? heldFds - idleFds : 0);
    std::printf("BENCH log_growth_connect_flood_rate %.0f connects/s\n", rate);
    std::printf("BENCH log_growth_connect_flood_unbudgeted %.1f MiB/min\n", unbudgetedPerMinute);
    std::printf("BENCH log_growth_connect_flood %.3f MiB/min\n", perMinute);
    return burstWait >= 0 && pairedIn ? 0 : 1;
}
