// How long the host's main queue can be kept from its other work, and how soon a stream goes live,
// on the test host over the real X desktop:
// - one paired device whose three sessions open eight display streams each, four beyond the
//   device's twenty encoder places, while a probe asks the main queue every 10 ms: the longest
//   any probe waited, beside the same probe on the host at rest and while two sessions open sixteen
//   streams, all within the places;
// - a display stream opened and timed from the open to "live" and to its first picture, beside a
//   window stream's.
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "shared/messages/Displays.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/Windows.h"
#include "shared/wire/JSONCoding.h"
#include "support/StreamClient.h"
#include "support/host/HostUnderTest.h"
#include "support/x11/TestWindow.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Testing::HostUnderTest;
using Testing::Received;
using Testing::StreamClient;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The longest a task posted to the host's main queue waited to run, probing every 10 ms for `span`.
double longestStall(HostUnderTest& host, Clock::duration span) {
    Clock::duration longest{};
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
        const auto asked = Clock::now();
        host.onMain([] {});
        longest = std::max(longest, Clock::now() - asked);
        std::this_thread::sleep_for(10ms);
    }
    return seconds(longest);
}

bool isState(const Received& m, std::uint16_t stream, const char* state) {
    if (m.header.rawType != code(MessageType::streamState) || m.header.stream != stream) {
        return false;
    }
    const auto decoded = decodeJSON<StreamState>(ByteView(m.body));
    return decoded && decoded->state == state;
}

struct ToLive {
    double live = -1;
    double picture = -1;
};

ToLive openAndTime(StreamClient& client, std::uint16_t stream, const OpenStream& open) {
    ToLive timed;
    const auto start = Clock::now();
    client.sendJSON(MessageType::openStream, stream, open);
    bool live = false;
    bool picture = false;
    client.waitFor(
        [&](const Received& m) {
            if (!live && isState(m, stream, "live")) {
                live = true;
                timed.live = seconds(Clock::now() - start);
            }
            if (!picture && m.header.rawType == code(MessageType::videoFrame) && m.header.stream == stream) {
                picture = true;
                timed.picture = seconds(Clock::now() - start);
            }
            return live && picture;
        },
        20s);
    return timed;
}

}  // namespace

// Streams 1 to 8 of each session, opened from another thread, while the main queue is probed.
double stallWhileOpening(HostUnderTest& host, std::vector<std::unique_ptr<StreamClient>>& sessions,
                         const OpenStream& open) {
    std::thread opener([&] {
        for (auto& session : sessions) {
            for (std::uint16_t n = 1; n <= 8; ++n) {
                session->sendJSON(MessageType::openStream, n, open);
            }
        }
    });
    const double longest = longestStall(host, 8s);
    opener.join();
    for (auto& session : sessions) {
        for (std::uint16_t n = 1; n <= 8; ++n) {
            session->send(MessageType::closeStream, n, {});
        }
    }
    // The closed encoders give their places back.
    std::this_thread::sleep_for(2s);
    return longest;
}

int main() {
    // Another program's window, as the catalog lists it.
    const std::uint32_t foreignPID = 54321;
    Testing::TestWindow shown({.x = 200,
                               .y = 150,
                               .width = 640,
                               .height = 400,
                               .colour = 0x2080E0,
                               .title = "Pravio bench window",
                               .pid = foreignPID});
    HostUnderTest host({.kind = HostUnderTest::Kind::x11});
    auto first = host.pairedClient();
    if (!first) {
        std::fprintf(stderr, "no paired client\n");
        return 1;
    }
    const auto displays = first->waitForJSON<Displays>(MessageType::displays);
    std::optional<std::uint32_t> windowID;
    first->waitFor(
        [&](const Received& m) {
            const auto listed = m.header.rawType == code(MessageType::windows) && m.header.stream == 0
                                    ? decodeJSON<Windows>(ByteView(m.body))
                                    : std::nullopt;
            for (const auto& w : listed ? listed->windows : std::vector<WindowInfo>{}) {
                if (w.id == shown.id()) {
                    windowID = w.id;
                }
            }
            return windowID.has_value();
        },
        10s);
    if (!displays || displays->displays.empty()) {
        std::fprintf(stderr, "no display listed\n");
        return 1;
    }
    const std::uint32_t screen = displays->displays.front().id;

    // Click to live, display beside window.
    const ToLive display = openAndTime(
        *first, 1, OpenStream{.source = Source::ofDisplay(screen), .area = Area{1280, 720, 1}, .fps = 30});
    ToLive window;
    if (windowID) {
        window = openAndTime(*first, 2, OpenStream{.source = Source::ofWindow(*windowID)});
    }
    first->send(MessageType::closeStream, 1, {});
    first->send(MessageType::closeStream, 2, {});
    std::this_thread::sleep_for(1s);

    const double quiet = longestStall(host, 2s);
    // Two more sessions of the same device: 24 streams against its 20 places.
    std::vector<std::unique_ptr<StreamClient>> sessions;
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), host.port());
    for (int i = 0; i < 2; ++i) {
        auto more = std::make_unique<StreamClient>(host.clientQueue(), endpoint,
                                                   StreamClient::Options{.identity = first->identity()});
        if (!more->greet()) {
            std::fprintf(stderr, "another session of the device was not welcomed\n");
            return 1;
        }
        sessions.push_back(std::move(more));
    }
    sessions.insert(sessions.begin(), std::move(first));
    const OpenStream small{.source = Source::ofDisplay(screen), .area = Area{320, 180, 1}, .fps = 15};
    std::vector<std::unique_ptr<StreamClient>> two;
    two.push_back(std::move(sessions[0]));
    two.push_back(std::move(sessions[1]));
    const double within = stallWhileOpening(host, two, small);
    sessions[0] = std::move(two[0]);
    sessions[1] = std::move(two[1]);
    const double refused = stallWhileOpening(host, sessions, small);

    std::printf("display stream: live %.3f s, first picture %.3f s after the open\n", display.live,
                display.picture);
    std::printf("window stream: live %.3f s, first picture %.3f s after the open\n", window.live,
                window.picture);
    std::printf(
        "main queue's longest stall: %.3f s at rest, %.3f s opening 16 streams within the places, "
        "%.3f s opening 24, 4 beyond them\n",
        quiet, within, refused);
    std::printf("BENCH display_stream_first_picture %.3f s\n", display.picture);
    std::printf("BENCH window_stream_click_to_live %.3f s\n", window.live);
    std::printf("BENCH main_thread_longest_stall_quiet %.3f s\n", quiet);
    std::printf("BENCH main_thread_longest_stall_within_places %.3f s\n", within);
    std::printf("BENCH main_thread_longest_stall_refused_streams %.3f s\n", refused);
    std::printf("BENCH display_stream_click_to_live %.3f s\n", display.live);
    return 0;
}
