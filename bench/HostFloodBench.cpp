// A paired device that floods the host with requests, on the synthetic desktop, against the host at
// rest:
// - 20,000 openStream and closeStream pairs sent at once: the longest a task posted to the host's
//   main queue waited (probed every 10 ms), beside the same probe at rest; how long another device's
//   new session then waits for its welcome, beside the same at rest; and how long the host took to
//   answer the whole flood;
// - the device churning a stream for 30 s under a name of 256 U+0085 controls: how fast the log
//   grows, beside how fast it would with the lines it left out (counted in its summaries);
// - a device that speaks HEVC only opening twenty 1920 × 1080 streams from two sessions: the
//   streams that went live, the process's threads and resident memory once they run, beside the
//   process before them; and how long another device's stream takes from its open to live meanwhile,
//   beside the same stream before them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogText.h"
#include "ResidentMemory.h"
#include "ThreadCount.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "shared/wire/JSONCoding.h"
#include "support/ScratchDirectory.h"
#include "support/host/HostUnderTest.h"

namespace {

using namespace Pravio;
using Bench::logTextAfter;
using Bench::threadCount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Testing::HostUnderTest;
using Testing::StreamClient;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Stalls {
    double longest = 0;
    double p99 = 0;
    double median = 0;
};

// How long a task posted to the main queue waited, probing every 10 ms until `done`.
Stalls stalls(HostUnderTest& host, const std::function<bool()>& done) {
    std::vector<double> waits;
    while (!done()) {
        const auto asked = Clock::now();
        host.onMain([] {});
        waits.push_back(seconds(Clock::now() - asked));
        std::this_thread::sleep_for(10ms);
    }
    if (waits.empty()) {
        return {};
    }
    std::sort(waits.begin(), waits.end());
    return {waits.back(), waits[waits.size() * 99 / 100], waits[waits.size() / 2]};
}

// Seconds from dialling to the welcome of a new session of the device with `identity`; -1 when
// none came.
double welcomeTime(HostUnderTest& host, const Identity& identity) {
    const auto began = Clock::now();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), host.port());
    StreamClient again(host.clientQueue(), endpoint,
                       StreamClient::Options{.name = "Other", .identity = identity});
    return again.connected() && again.greet() ? seconds(Clock::now() - began) : -1;
}

bool isEnded(const Testing::Received& m) {
    if (m.header.rawType != code(MessageType::streamState)) {
        return false;
    }
    const auto state = decodeJSON<StreamState>(ByteView(m.body));
    return state && state->state == "ended";
}

// The ends the client has been told so far, counted from `from` on.
std::size_t endsSince(StreamClient& client, std::size_t& from, std::size_t counted) {
    const auto all = client.received();
    for (; from < all.size(); ++from) {
        counted += isEnded(all[from]) ? 1 : 0;
    }
    return counted;
}

// The bytes written to the log while it is watched, across its rotations: the file is looked at
// every 10 ms, and one that shrank was set aside and started afresh.
class LogGrowth {
public:
    explicit LogGrowth(std::filesystem::path file) : file_(std::move(file)) {
        thread_ = std::thread([this] {
            std::uintmax_t last = size();
            while (!stop_.load()) {
                std::this_thread::sleep_for(10ms);
                const std::uintmax_t now = size();
                grown_ += now >= last ? now - last : now;
                last = now;
            }
        });
    }
    ~LogGrowth() { stop(); }
    // The bytes written until now; watching ends.
    std::uintmax_t stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return grown_;
    }

private:
    std::uintmax_t size() const {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? 0 : bytes;
    }
    const std::filesystem::path file_;
    std::atomic<bool> stop_{false};
    std::uintmax_t grown_ = 0;
    std::thread thread_;
};

std::uintmax_t logBytes(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    for (const auto* name : {"Pravio.log", "Pravio.log.1"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder / name, error);
        total += error ? 0 : size;
    }
    return total;
}

// Of the log written past its first `from` bytes: the lines left out (their summaries' sum) and
// the mean size of a line written.
std::pair<long, double> leftOutLines(const std::filesystem::path& folder, std::uintmax_t from) {
    const std::string text = logTextAfter(folder, from);
    long leftOut = 0, lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) {
        const auto at = line.find(" log lines left out");
        if (at == std::string::npos) {
            continue;
        }
        const auto space = line.rfind(' ', at - 1);
        leftOut += std::strtol(line.c_str() + space + 1, nullptr, 10);
    }
    return {leftOut, lines ? static_cast<double>(text.size()) / static_cast<double>(lines) : 0.0};
}

bool isLive(const Testing::Received& m, std::uint16_t stream) {
    if (m.header.rawType != code(MessageType::streamState) || m.header.stream != stream) {
        return false;
    }
    const auto state = decodeJSON<StreamState>(ByteView(m.body));
    return state && state->state == "live";
}

// Seconds from opening `stream` to its "live"; -1 when it didn't come within 20 s.
double toLive(StreamClient& client, std::uint16_t stream, const OpenStream& open) {
    client.skipReceived();
    const auto began = Clock::now();
    client.sendJSON(MessageType::openStream, stream, open);
    const auto live = client.waitFor([&](const Testing::Received& m) { return isLive(m, stream); }, 20s);
    const double took = live ? seconds(Clock::now() - began) : -1;
    client.send(MessageType::closeStream, stream, {});
    return took;
}

}  // namespace

int main() {
    Testing::ScratchDirectory state;
    state.useAs("XDG_STATE_HOME");
    const auto logFolder = state.path() / "pravio";
    HostUnderTest host({.kind = HostUnderTest::Kind::synthetic});
    std::string controls;
    for (int i = 0; i < 256; ++i) {
        controls += "\u0085";
    }
    auto flooder = host.pairedClient({.name = controls, .keepVideo = false});
    auto other = host.pairedClient({.name = "Other", .keepVideo = false});
    if (!flooder || !other) {
        std::printf("could not pair with the host\n");
        return 1;
    }
    flooder->waitFor(MessageType::displays);
    const OpenStream small{.source = Source::ofDisplay(0), .area = Area{320, 180, 1}, .fps = 15};

    // At rest.
    const auto restUntil = Clock::now() + 2s;
    const Stalls rest = stalls(host, [&] { return Clock::now() >= restUntil; });
    std::vector<double> restWelcomes;
    for (int i = 0; i < 5; ++i) {
        restWelcomes.push_back(welcomeTime(host, other->identity()));
    }
    std::sort(restWelcomes.begin(), restWelcomes.end());
    const double restWelcome = restWelcomes[restWelcomes.size() / 2];

    // The flood, sent at once, while the main queue is probed and the other device dials again and
    // again.
    constexpr int pairs = 20000;
    flooder->skipReceived();
    std::size_t seen = flooder->received().size();
    std::size_t ends = 0;
    const auto sent = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        flooder->sendJSON(MessageType::openStream, 1, small);
        flooder->send(MessageType::closeStream, 1, {});
    }
    std::atomic<bool> answered = false;
    double longestWelcome = 0;
    int welcomes = 0, missed = 0;
    std::thread dialler([&] {
        while (!answered.load()) {
            const double took = welcomeTime(host, other->identity());
            if (took < 0) {
                ++missed;
            } else {
                longestWelcome = std::max(longestWelcome, took);
                ++welcomes;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    auto lastCount = Clock::now();
    const Stalls flood = stalls(host, [&] {
        if (Clock::now() - lastCount > 200ms) {
            lastCount = Clock::now();
            ends = endsSince(*flooder, seen, ends);
        }
        const bool done = ends >= static_cast<std::size_t>(pairs) || Clock::now() - sent > 120s;
        answered = done;
        return done;
    });
    const double answeredAfter = seconds(Clock::now() - sent);
    dialler.join();
    std::printf(
        "%d openStream and closeStream pairs: %zu ends answered after %.1f s; the main queue's stalls: "
        "longest %.3f s, 99th percentile %.3f s, median %.3f s (at rest %.3f, %.3f, %.3f s); another "
        "device's new session welcomed within %.3f s, %d times, %d not (%.3f s at rest)\n",
        pairs, ends, answeredAfter, flood.longest, flood.p99, flood.median, rest.longest, rest.p99,
        rest.median, longestWelcome, welcomes, missed, restWelcome);
    std::this_thread::sleep_for(3s);
    flooder->skipReceived();

    // Stream churn under the long name of controls, a hundred pairs in flight at most.
    constexpr auto churnFor = 30s;
    const auto before = logBytes(logFolder);
    LogGrowth growth(logFolder / "Pravio.log");
    seen = flooder->received().size();
    ends = 0;
    const auto began = Clock::now();
    int opened = 0;
    while (Clock::now() - began < churnFor) {
        ends = endsSince(*flooder, seen, ends);
        while (opened - static_cast<int>(ends) < 100) {
            flooder->sendJSON(MessageType::openStream, 1, small);
            flooder->send(MessageType::closeStream, 1, {});
            ++opened;
        }
        std::this_thread::sleep_for(5ms);
    }
    const double churned = seconds(Clock::now() - began);
    std::this_thread::sleep_for(2s);
    // A line of a later second brings the last summary of lines left out.
    flooder->sendJSON(MessageType::openStream, 1, small);
    flooder->send(MessageType::closeStream, 1, {});
    std::this_thread::sleep_for(1500ms);
    const double grown = static_cast<double>(growth.stop()) / 1048576.0;
    const auto [leftOut, lineBytes] = leftOutLines(logFolder, before);
    const double perMinute = grown / churned * 60;
    const double unbudgeted = (grown + static_cast<double>(leftOut) * lineBytes / 1048576.0) / churned * 60;
    std::printf(
        "stream churn for %.0f s under a name of 256 U+0085: %d opened and closed; the log grew %.3f MiB "
        "(%.3f MiB a minute); with the %ld lines left out it would grow %.1f MiB a minute\n",
        churned, opened, grown, perMinute, leftOut, unbudgeted);

    // HEVC streams of one device against another device's stream start.
    const OpenStream other720{.source = Source::ofDisplay(0), .area = Area{1280, 720, 1}, .fps = 30};
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), host.port());
    // A new session of the other device: the one it paired with has been silent too long.
    StreamClient viewer(
        host.clientQueue(), endpoint,
        StreamClient::Options{.name = "Other", .keepVideo = false, .identity = other->identity()});
    viewer.greet();
    viewer.waitFor(MessageType::displays);
    std::this_thread::sleep_for(3s);
    const double startAlone = toLive(viewer, 5, other720);
    std::this_thread::sleep_for(2s);
    const long threadsBefore = threadCount();
    const long rssBefore = Bench::residentKiB();
    std::vector<std::unique_ptr<StreamClient>> heavy;
    const OpenStream large{.source = Source::ofDisplay(0), .area = Area{1920, 1080, 1}, .fps = 30};
    if (auto first = host.pairedClient({.name = "HEVC", .codecs = {"hevc"}, .keepVideo = false})) {
        const Identity key = first->identity();
        heavy.push_back(std::move(first));
        auto second = std::make_unique<StreamClient>(
            host.clientQueue(), endpoint,
            StreamClient::Options{.name = "HEVC", .codecs = {"hevc"}, .keepVideo = false, .identity = key});
        if (second->greet()) {
            heavy.push_back(std::move(second));
        }
    }
    for (auto& session : heavy) {
        for (std::uint16_t n = 1; n <= 10; ++n) {
            session->sendJSON(MessageType::openStream, n, large);
        }
    }
    std::this_thread::sleep_for(8s);
    int heavyLive = 0;
    for (auto& session : heavy) {
        session->skipReceived();
        for (std::uint16_t n = 1; n <= 10; ++n) {
            heavyLive += session->videoFrames(n) > 0 ? 1 : 0;
        }
    }
    const long threadsUnder = threadCount();
    const long rssUnder = Bench::residentKiB();
    const double startUnder = toLive(viewer, 6, other720);
    heavy.clear();
    std::printf(
        "a device speaking HEVC only opened 20 streams of 1920x1080 from two sessions: %d live; the process "
        "went from %ld to %ld threads and from %.0f to %.0f MiB; another device's 1280x720 stream was live "
        "%.3f s after its open (%.3f s before)\n",
        heavyLive, threadsBefore, threadsUnder, rssBefore / 1024.0, rssUnder / 1024.0, startUnder,
        startAlone);

    flooder.reset();
    other.reset();
    std::printf("BENCH main_thread_longest_stall_quiet %.3f s\n", rest.longest);
    std::printf("BENCH main_thread_stall_p99_message_flood %.3f s\n", flood.p99);
    std::printf("BENCH main_thread_longest_stall_message_flood %.3f s\n", flood.longest);
    std::printf("BENCH other_welcome_quiet %.3f s\n", restWelcome);
    std::printf("BENCH other_welcome_during_message_flood_longest %.3f s\n", longestWelcome);
    std::printf("BENCH message_flood_answered_after %.1f s\n", answeredAfter);
    std::printf("BENCH hevc_device_streams_live %d streams\n", heavyLive);
    std::printf("BENCH hevc_device_threads_added %ld threads\n", threadsUnder - threadsBefore);
    std::printf("BENCH hevc_device_rss_added %.0f MiB\n", (rssUnder - rssBefore) / 1024.0);
    std::printf("BENCH other_stream_start_alone %.3f s\n", startAlone);
    std::printf("BENCH other_stream_start_during_hevc_device %.3f s\n", startUnder);
    std::printf("BENCH log_growth_stream_churn_unbudgeted %.1f MiB/min\n", unbudgeted);
    std::printf("BENCH log_growth_stream_churn %.3f MiB/min\n", perMinute);
    return 0;
}
