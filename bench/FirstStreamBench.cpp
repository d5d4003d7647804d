// The program as a host on the X server's desktop, started again for each round, and a paired
// device opening its first display stream: the longest turn of the program's main queue from the
// device's connect until two seconds after its first picture (read from the turn log of the
// program's hang watch), and the time from the open (the click on the screen's tile) to the first
// decoded picture. With accessibility on (the desktop's accessibility bus, the program's own
// widgets on it, as a screen reader needs) beside the same with it off (the program's widgets not
// on the bus), in the same run.
//   bench_first_stream        (inside scripts/testenv, which gives the accessibility bus)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/messages/Displays.h"
#include "shared/messages/OpenStream.h"
#include "shared/wire/Codec.h"
#include "shared/wire/JSONCoding.h"
#include "support/StreamClient.h"
#include "support/ToolProcess.h"
#include "support/host/StreamDecoder.h"

namespace {

using namespace Pravio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Testing::Received;
using Testing::StreamClient;
using Testing::ToolProcess;

constexpr int rounds = 5;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The steady clock is the system's monotonic one, which the turn log's times are read from.
double monotonicNow() {
    return seconds(Clock::now().time_since_epoch());
}

std::uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

bool listening(std::uint16_t port) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

// A host process over `home` on `port`: the program or the test host, with accessibility on or
// off, its main queue's turns logged into `turns`.
std::unique_ptr<ToolProcess> startHost(const std::string& program, const fs::path& home, std::uint16_t port,
                                       bool accessibility, const fs::path& turns) {
    std::vector<std::string> command{"env"};
    if (!accessibility) {
        // The accessibility bus stays, as on a desktop that runs it for everyone; the toolkit
        // only puts its widgets there when asked, as a screen reader asks.
        command.insert(command.end(), {"-u", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"});
    } else {
        command.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    }
    for (const char* folder : {"data", "config", "state", "cache"}) {
        std::string name = folder;
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        command.push_back("XDG_" + name + "_HOME=" + (home / folder).string());
    }
    command.push_back("PRAVIO_PORT=" + std::to_string(port));
    command.push_back("PRAVIO_HANG_WATCH=" + turns.string());
    command.push_back(program);
    return std::make_unique<ToolProcess>(command);
}

void stop(std::unique_ptr<ToolProcess>& process) {
    if (process) {
        process->terminate();
        if (!process->waitForExit(10s)) {
            process->kill();
            process->waitForExit(5s);
        }
        process.reset();
    }
}

// The longest turn the log holds that ended between `from` and `to` (monotonic seconds); turns
// under the log's 2 ms floor are not in it, so an empty window reads as that floor.
double longestTurn(const fs::path& folder, double from, double to, std::string& what) {
    double longest = 0.002;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("turns-", 0) != 0) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            double end = 0;
            double duration = 0;
            fields >> end >> duration;
            if (end >= from && end <= to && duration > longest) {
                longest = duration;
                fields >> std::ws;
                std::getline(fields, what);
            }
        }
    }
    return longest;
}

struct Round {
    double longest = -1;
    std::string longestWhat;
    double clickToPicture = -1;
};

// One start of the program and its first stream.
std::optional<Round> firstStream(const fs::path& home, std::uint16_t port, const Identity& device,
                                 bool accessibility, SerialQueue& queue, int number) {
    const fs::path turns = home / ("turns-" + std::to_string(number) + (accessibility ? "-on" : "-off"));
    fs::create_directories(turns);
    auto program = startHost(PRAVIO_PROGRAM, home, port, accessibility, turns);
    const auto deadline = Clock::now() + 30s;
    while (!listening(port) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Its start-up settles, as it would before anyone connects.
    std::this_thread::sleep_for(2s);
    const double from = monotonicNow();
    StreamClient client(queue, {boost::asio::ip::make_address("127.0.0.1"), port},
                        StreamClient::Options{.name = "Bench viewer", .identity = device});
    const auto welcome = client.greet();
    const auto displays =
        welcome && welcome->paired ? client.waitForJSON<Displays>(MessageType::displays) : std::nullopt;
    if (!displays || displays->displays.empty()) {
        std::fprintf(stderr, "the program did not welcome the paired device with its displays\n%s\n",
                     program->output().c_str());
        stop(program);
        return std::nullopt;
    }
    Round round;
    Testing::StreamDecoder decoder(Codec::h264);
    const auto opened = Clock::now();
    client.sendJSON(
        MessageType::openStream, 1,
        OpenStream{.source = Source::ofDisplay(displays->displays.front().id), .area = Area{1280, 720, 1}});
    const auto picture = client.waitFor(
        [&](const Received& m) {
            const bool video = (m.header.rawType == code(MessageType::videoConfig) ||
                                m.header.rawType == code(MessageType::videoFrame)) &&
                               m.header.stream == 1;
            return video && decoder.feed(m).has_value();
        },
        30s);
    if (picture) {
        round.clickToPicture = seconds(Clock::now() - opened);
    }
    std::this_thread::sleep_for(2s);
    round.longest = longestTurn(turns, from, monotonicNow(), round.longestWhat);
    client.send(MessageType::closeStream, 1, {});
    stop(program);
    if (!picture) {
        std::fprintf(stderr, "no picture\n");
        return std::nullopt;
    }
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/pravio-bench-first-stream.XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path home = made;
    const std::uint16_t port = freePort();
    SerialQueue queue("bench.client");

    // Pair a device once, with the test host over the same home: the program started over it later
    // is the same host, and knows the device.
    std::optional<Identity> device;
    {
        auto host = startHost(PRAVIO_BENCH_HOST, home, port, false, home / "pairing-turns");
        if (!host->waitForOutput("PORT ", 30s)) {
            std::fprintf(stderr, "the test host never listened\n%s\n", host->output().c_str());
            return 1;
        }
        StreamClient client(queue, {boost::asio::ip::make_address("127.0.0.1"), port},
                            StreamClient::Options{.name = "Bench viewer"});
        client.greet();
        std::string code;
        for (const auto end = Clock::now() + 20s; code.empty() && Clock::now() < end;) {
            const std::string output = host->output();
            if (const auto at = output.find("PAIRING ");
                at != std::string::npos && output.size() >= at + 16) {
                code = output.substr(at + 8, 8);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        if (code.empty() || !client.pair(code)) {
            std::fprintf(stderr, "pairing with the test host failed\n%s\n", host->output().c_str());
            return 1;
        }
        device = client.identity();
        // The host writes the device down after it answered.
        std::this_thread::sleep_for(1s);
        stop(host);
    }

    std::vector<double> longest[2];
    std::vector<double> clickToPicture[2];
    for (int i = 0; i < rounds; ++i) {
        for (const bool accessibility : {true, false}) {
            const auto round = firstStream(home, port, *device, accessibility, queue, i);
            if (!round) {
                return 1;
            }
            std::printf(
                "accessibility %s, round %d: longest main-queue turn %.3f s (%s), open to picture %.3f s\n",
                accessibility ? "on" : "off", i + 1, round->longest, round->longestWhat.c_str(),
                round->clickToPicture);
            std::fflush(stdout);
            longest[accessibility].push_back(round->longest);
            clickToPicture[accessibility].push_back(round->clickToPicture);
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);

    const auto worst = [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    std::printf("longest main-queue turn over %d first streams: %.3f s with accessibility on, %.3f s off\n",
                rounds, worst(longest[1]), worst(longest[0]));
    std::printf("open to first picture, median of %d: %.3f s with accessibility on, %.3f s off\n", rounds,
                median(clickToPicture[1]), median(clickToPicture[0]));
    std::printf("BENCH main_thread_longest_stall_first_stream_accessibility_on %.3f s\n", worst(longest[1]));
    std::printf("BENCH main_thread_longest_stall_first_stream_accessibility_off %.3f s\n", worst(longest[0]));
    std::printf("BENCH first_stream_click_to_picture_accessibility_on %.3f s\n", median(clickToPicture[1]));
    std::printf("BENCH first_stream_click_to_picture_accessibility_off %.3f s\n", median(clickToPicture[0]));
    return 0;
}
