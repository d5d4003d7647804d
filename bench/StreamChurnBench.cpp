// A paired client that opens and closes a stream 48 times a second on the synthetic desktop, with
// HEVC at 1920×1080, against the same client holding eight steady streams: the host's resident
// memory and threads after 8 steady streams for a while, during 60 s of churn (open/close, and
// updates that replace the encoder), and 5 s after the churn stopped. Each headline figure is also
// given over the steady eight-stream figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ResidentMemory.h"
#include "ThreadCount.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/UpdateStream.h"
#include "support/host/HostUnderTest.h"

namespace {

using namespace Pravio;
using Bench::threadCount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Bench::residentKiB;

struct Sample {
    long rss = 0;
    long threads = 0;
};

Sample sample() {
    return {residentKiB(), threadCount()};
}

}  // namespace

int main() {
    const auto churnSeconds = std::chrono::seconds(
        std::getenv("PRAVIO_BENCH_SECONDS") ? std::atoi(std::getenv("PRAVIO_BENCH_SECONDS")) : 60);
    Testing::HostUnderTest host({.kind = Testing::HostUnderTest::Kind::synthetic});
    const OpenStream display{.source = Source::ofDisplay(0), .area = Area{1920, 1080, 1}, .fps = 30};

    auto client = host.pairedClient({.name = "Churn", .codecs = {"hevc"}, .keepVideo = false});
    if (!client) {
        std::printf("could not pair with the host\n");
        return 1;
    }
    client->waitFor(MessageType::displays);

    // Eight steady streams.
    for (std::uint16_t s = 1; s <= 8; ++s) {
        client->sendJSON(MessageType::openStream, s, display);
    }
    const auto until = Clock::now() + 20s;
    bool allLive = false;
    while (!allLive && Clock::now() < until) {
        client->skipReceived();
        allLive = true;
        for (std::uint16_t s = 1; s <= 8; ++s) {
            allLive = allLive && client->videoFrames(s) > 5;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(5s);
    client->skipReceived();
    const Sample steady = sample();
    std::printf("eight steady streams%s: %ld KiB resident, %ld threads\n", allLive ? "" : " (not all live)",
                steady.rss, steady.threads);
    for (std::uint16_t s = 1; s <= 8; ++s) {
        client->send(MessageType::closeStream, s, {});
    }
    std::this_thread::sleep_for(2s);
    client->skipReceived();

    // Churn: stream 1 opened and closed 48 times a second, stream 2 resized as often.
    client->sendJSON(MessageType::openStream, 2, display);
    Sample most;
    const auto begin = Clock::now();
    int round = 0;
    while (Clock::now() - begin < churnSeconds) {
        client->sendJSON(MessageType::openStream, 1, display);
        client->send(MessageType::closeStream, 1, {});
        const double side = (round % 2 == 0) ? 1280 : 1920;
        client->sendJSON(MessageType::updateStream, 2, UpdateStream{.area = Area{side, side * 9 / 16, 1}});
        ++round;
        if (round % 48 == 0) {
            client->skipReceived();
            const Sample now = sample();
            most.rss = std::max(most.rss, now.rss);
            most.threads = std::max(most.threads, now.threads);
        }
        std::this_thread::sleep_until(begin + round * std::chrono::microseconds(1000000 / 48));
    }
    const Sample atEnd = sample();
    client->send(MessageType::closeStream, 2, {});
    std::this_thread::sleep_for(5s);
    client->skipReceived();
    const Sample after = sample();
    std::printf(
        "churn: %d rounds in %lld s; most %ld KiB resident and %ld threads, %ld KiB at the end; "
        "%ld KiB and %ld threads 5 s later\n",
        round, static_cast<long long>(churnSeconds.count()), most.rss, most.threads, atEnd.rss, after.rss,
        after.threads);
    client.reset();

    std::printf("BENCH churn_steady8_rss %.1f MiB\n", steady.rss / 1024.0);
    std::printf("BENCH churn_peak_rss %.1f MiB\n", most.rss / 1024.0);
    std::printf("BENCH churn_peak_rss_over_steady8 %.2f ratio\n", double(most.rss) / double(steady.rss));
    std::printf("BENCH churn_peak_threads %ld threads\n", most.threads);
    std::printf("BENCH churn_rss_5s_after %.1f MiB\n", after.rss / 1024.0);
    std::printf("BENCH churn_rss_5s_after_over_steady8 %.2f ratio\n", double(after.rss) / double(steady.rss));
    return 0;
}
