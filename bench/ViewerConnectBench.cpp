// Time from the viewer's connect to the first decoded picture of a display stream, against a paired
// host of the synthetic desktop on loopback, beside a bare wire-library client that dials, greets,
// opens the same stream and decodes the same way, in the same run. Then the host as a program of
// its own on the X server's desktop, found through mDNS: from its crash (killed, and started again at once on
// another port) to the stream's picture again, beside the first connect to it through the same discovery.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OnQueue.h"
#include "app/HostLaunch.h"
#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Welcome.h"
#include "shared/net/Reader.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "support/ToolProcess.h"
#include "viewing/VideoDecoder.h"
#include "viewing/Viewer.h"

namespace {

using namespace Pravio;
using Bench::onQueue;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// Odd, so the median is a time that was really measured: index 9 / 2 = 4 of the sorted nine, with
// four on either side.
constexpr int rounds = 9;

// A floating-point count, so fractions of a millisecond survive: 1500 µs gives 1.5, where a
// duration_cast to whole milliseconds would give 1.
double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Decodes a stream and reports the moment of its first picture.
class FirstPictureSink final : public StreamSink {
public:
    void configure(const VideoConfig& config) override { decoder_.configure(config); }
    void feed(Bytes frame, bool keyframe) override {
        // done_ is tested first, so later frames are not even decoded. It also guards the promise,
        // which throws if it is set twice.
        if (!done_ && decoder_.decode(frame, keyframe).picture) {
            done_ = true;
            picture.set_value(Clock::now());
        }
    }
    void reset() override {}
    // Good for one picture only, which is why connectToPicture makes a new sink for each round.
    std::promise<Clock::time_point> picture;

private:
    VideoDecoder decoder_;
    bool done_ = false;
};

// The host inside this process. The controller is made, started and queried on `main`, so other
// threads go through the methods below, which hop onto that queue.
struct Host {
    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("bench.hostmain");
    std::shared_ptr<HostController> controller;

    // The environment is process-wide and is set before the defaults and the controller are made.
    // Port "0" leaves the choice of port open, so callers must ask port() for the real one.
    explicit Host(const std::filesystem::path& home) {
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("PRAVIO_PORT", "0", 1);
        onQueue(*main, [&] {
            auto defaults = std::make_shared<Defaults>(Defaults::standardPath());
            controller = HostController::make(HostLaunch::setup(main, defaults, true));
            controller->start();
        });
        // Polls for up to 500 × 10 ms, about 5 s, and then returns whatever the status is. A host
        // that is not ready shows up later, when pairing fails.
        for (int i = 0; i < 500 && onQueue(*main, [&] { return controller->status(); }) != "Ready"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::uint16_t port() {
        return onQueue(*main, [&] { return controller->port(); });
    }
    std::optional<std::string> code() {
        // The check and the read happen in one task on the queue. Empty while no pairing is under
        // way, so callers poll it.
        return onQueue(*main, [&]() -> std::optional<std::string> {
            return controller->pairing() ? std::optional(controller->pairing()->code) : std::nullopt;
        });
    }
};

// The viewer under test with a queue of its own. `main` and `defaults` are declared before
// `viewer` and so outlive it when the members are destroyed.
struct ViewerSide {
    SerialQueue main{"bench.main"};
    Defaults defaults;
    std::shared_ptr<Viewer> viewer;
    // Replaced at the start of each connectToPicture. It is still null during pair, which opens no
    // stream.
    std::shared_ptr<FirstPictureSink> sink;

    ViewerSide(const std::filesystem::path& folder, const Identity& client)
        : defaults(folder / "viewer.json") {
        Viewer::Options options;
        // Captures `this` rather than the sink, so a stream gets the sink that is current when it
        // opens, not the null one present at construction.
        options.makeSink = [this](SerialQueue&, std::function<void()>) { return sink; };
        options.loadIdentity = [client] { return std::optional<Identity>(client); };
        onQueue(main, [&] { viewer = Viewer::make(defaults, main, std::move(options)); });
    }
    ~ViewerSide() {
        // The last reference held here is dropped on the viewer's own queue, where the rest of its
        // calls are made.
        onQueue(main, [&] { viewer.reset(); });
    }

    // Pairs once, outside the timing.
    bool pair(Host& host) {
        auto link = onQueue(main, [&] { return viewer->connectToAddress("127.0.0.1", host.port()); });
        std::optional<std::string> code;
        // The assignment sits in the condition: the loop ends at the first non-empty code, or
        // after about 5 s with `code` still empty.
        for (int i = 0; i < 500 && !(code = host.code()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!code) {
            std::fprintf(stderr, "no pairing code\n");
            return false;
        }
        onQueue(main, [&] { link->submitCode(*code); });
        for (int i = 0; i < 1000; ++i) {
            if (onQueue(main, [&] { return link->phase() == HostLink::Phase::connected; })) {
                // Pairing leaves a live link. Dropping it makes the first timed round dial afresh,
                // and the pause gives both ends time to wind down.
                onQueue(main, [&] { viewer->disconnect(link->key()); });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "pairing ended in %s: %s\n", phaseName(link->phase()).c_str(),
                     link->status().c_str());
        return false;
    }

    // Returns the milliseconds from just before the connect to the first decoded picture. The
    // listener opens the stream, the viewer takes `sink` for it through makeSink, and the sink's
    // promise wakes this thread. It must not be called on `main`, which has to stay free to do
    // that work.
    double connectToPicture(Host& host) {
        sink = std::make_shared<FirstPictureSink>();
        auto picture = sink->picture.get_future();
        const auto start = Clock::now();
        std::shared_ptr<HostLink> link;
        int listener = -1;
        // host.port() waits on the host's queue from inside a task on the viewer's queue. That
        // works because the two are separate queues; a host task that waited on this one in turn
        // would deadlock.
        onQueue(main, [&] {
            link = viewer->connectToAddress("127.0.0.1", host.port());
            // The link keeps the listener, so capturing the shared_ptr would form a cycle that
            // keeps the link alive. `opened` lives in the mutable lambda and lasts from one call
            // to the next.
            listener = link->addListener([raw = link.get(), opened = false]() mutable {
                // Being connected is not enough, since the display list may still be empty. Both
                // must hold, and `opened` keeps later notifications from opening a second stream.
                if (!opened && raw->phase() == HostLink::Phase::connected && !raw->displays().empty()) {
                    opened = true;
                    raw->openStream(Source::ofDisplay(raw->displays().front().id), "bench", 1280, 720, 1);
                }
            });
        });
        const auto end = picture.get();
        onQueue(main, [&] {
            // The listener goes first, so the disconnect below no longer reaches it.
            link->removeListener(listener);
            viewer->disconnect(link->key());
        });
        // `end` is already taken, so this pause is outside the measured time. It keeps the
        // teardown of this round from running into the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return milliseconds(end - start);
    }
};

// The same work with nothing but the wire library: dial, greet, wait for the welcome and the
// display list, open the stream, decode its first picture.
double bareClient(Host& host, const Identity& client) {
    // This thread only waits on futures. The code is never asked for here: the client presents the
    // same identity that ViewerSide::pair has already paired.
    SerialQueue queue("bench.client");
    const auto start = Clock::now();
    std::promise<std::shared_ptr<TCPLink>> dialed;
    TCPLink::dial(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.port()),
                  TCPLink::tlsOptions(client.tls, std::nullopt, false, {}),
                  [&](std::shared_ptr<TCPLink> link, std::error_code) { dialed.set_value(link); });
    // Blocks until the dial callback has delivered the link, so the greeting is sent only after
    // the dial has finished.
    auto link = dialed.get_future().get();
    Greeting greeting("Bench", "linux", "1", std::vector<std::string>{"hevc", "h264"},
                      std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus"});
    link->send(frame(MessageType::greet, 0, false, asBytes(encodeJSON(greeting))));
    std::promise<Clock::time_point> picture;
    VideoDecoder decoder;
    bool opened = false;
    bool done = false;
    auto reader = Reader::make(
        link,
        [](const Header& header) {
            // The size limit is chosen from the header, before the body is handled: video frames
            // get their own limit, every other type the general one.
            return header.rawType == code(MessageType::videoFrame) ? maxVideoFrameBody : maxMessageBody;
        },
        [&](const Header& header, Bytes body) {
            // Types not named below, the welcome among them, are ignored: the display list is what
            // triggers the request. The handler refers to locals of this function, so the reader
            // has to be stopped before they go out of scope.
            const auto type = messageTypeFromCode(header.rawType);
            if (type == MessageType::ping) {
                // The pong carries the ping's own body back.
                link->send(frame(MessageType::pong, 0, false, body));
            } else if (type == MessageType::displays && !opened) {
                const auto displays = decodeJSON<Displays>(ByteView(body));
                // An empty list leaves `opened` false, so a later list with a display in it can
                // still open the stream.
                if (displays && !displays->displays.empty()) {
                    opened = true;
                    OpenStream request;
                    request.source = Source::ofDisplay(displays->displays.front().id);
                    // The same size and scale that connectToPicture asks for. Change both
                    // together, or the two times no longer compare like with like.
                    request.area = Area{1280, 720, 1};
                    request.fps = 60;
                    request.quality = "balanced";
                    link->send(frame(MessageType::openStream, 1, false, asBytes(encodeJSON(request))));
                }
            } else if (type == MessageType::videoConfig) {
                if (const auto config = VideoConfig::decode(body)) {
                    decoder.configure(*config);
                }
            } else if (type == MessageType::videoFrame && !done &&
                       decoder.decode(body, header.isKeyframe()).picture) {
                done = true;
                picture.set_value(Clock::now());
            }
        },
        [](const Reader::End&) {});
    onQueue(queue, [&] { reader->start(); });
    const auto end = picture.get_future().get();
    // Stops the reader before the decoder, the promise and the flags it refers to are destroyed,
    // and before the link closes under it.
    onQueue(queue, [&] {
        reader->stop();
        link->close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return milliseconds(end - start);
}

// The host program on the X server's desktop (a synthetic host doesn't advertise) in a folder of
// its own, started again over the same folder (the same key) after each crash, on whatever port is
// free then.
class HostProgram {
public:
    explicit HostProgram(std::filesystem::path home)
        : home_(std::move(home)), name_("Pravio bench host " + std::to_string(::getpid())) {}

    const std::string& name() const { return name_; }
    std::uint16_t port() const { return port_; }

    bool start() {
        // Each run gets a new process object, so nextLine searches this run's output and cannot
        // return the port of the run before. After a crash, call crash() first so that the old
        // program has ended.
        process_ = std::make_unique<Testing::ToolProcess>(std::vector<std::string>{
            "env", "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_STATE_HOME=" + (home_ / "state").string(),
            "PRAVIO_PORT=0", PRAVIO_BENCH_HOST, "--name", name_});
        const auto line = nextLine("PORT ");
        // "PORT 40123" yields 40123. Zero stands for no port line within nextLine's time limit,
        // and start() reports it as failure.
        port_ = line ? static_cast<std::uint16_t>(std::stoi(*line)) : 0;
        return port_ != 0;
    }
    void crash() {
        process_->kill();
        // Waits up to 10 s for the killed process to end, so that the next start() does not
        // overlap with it.
        process_->waitForExit(std::chrono::seconds(10));
    }
    // Waits for the line, unlike Host::code, which answers at once. The search begins at the top
    // of the output, so within one run it returns the first code each time.
    std::optional<std::string> code() { return nextLine("PAIRING "); }

private:
    // The value of the first whole line that begins with `prefix`, waiting for it.
    std::optional<std::string> nextLine(const std::string& prefix) {
        // 3000 × 10 ms, so about 30 s before giving up.
        for (int i = 0; i < 3000; ++i) {
            const std::string text = process_->output();
            if (const auto at = text.find(prefix); at != std::string::npos) {
                // Output can arrive in pieces. Without the newline, "PORT 40" might be read as
                // port 40 when "123" is still to come.
                if (const auto end = text.find('\n', at); end != std::string::npos) {
                    // For "PORT 40123\n", at is 0, end is 10 and the prefix has 5 characters:
                    // substr(5, 5) is "40123".
                    return text.substr(at + prefix.size(), end - at - prefix.size());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    std::filesystem::path home_;
    std::string name_;
    std::unique_ptr<Testing::ToolProcess> process_;
    std::uint16_t port_ = 0;
};

// Reports the first picture decoded once armed: the stream keeps its sink through a redial.
class ArmedPictureSink final : public StreamSink {
public:
    void configure(const VideoConfig& config) override { decoder_.configure(config); }
    void feed(Bytes frame, bool keyframe) override {
        // The decode comes first, so frames are decoded while unarmed too and the decoder keeps
        // the references later frames build on. A frame without a picture leaves the sink armed,
        // and the exchange lets only one frame set the promise per arming.
        if (decoder_.decode(frame, keyframe).picture && armed_.exchange(false)) {
            picture_.set_value(Clock::now());
        }
    }
    void reset() override {}
    std::future<Clock::time_point> arm() {
        // A promise can be set once, so each arming needs a new one. The flag is raised last, when
        // the promise and its future are in place for the feeding thread.
        picture_ = {};
        auto future = picture_.get_future();
        armed_ = true;
        return future;
    }

private:
    VideoDecoder decoder_;
    std::promise<Clock::time_point> picture_;
    std::atomic<bool> armed_{false};
};

struct RestartTimes {
    std::vector<double> firstConnect;  // s
    std::vector<double> restart;       // s
};

// Runs the condition on the queue, so it may read state that belongs there. It is tested at least
// once before the deadline counts, and the sleep between tests leaves the queue free. Must not be
// called from that queue.
template <class Condition>
bool waitOn(SerialQueue& queue, Condition condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!onQueue(queue, condition)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Pairs with the host program once, untimed, then times one connect and five restarts. Returns
// nothing if any step fails, so the caller never gets a partial set of times.
std::optional<RestartTimes> restartToPicture(const std::filesystem::path& folder, const Identity& client) {
    HostProgram host(folder / "program");
    if (!host.start()) {
        std::fprintf(stderr, "the host program never listened\n");
        return std::nullopt;
    }
    SerialQueue main("bench.restart");
    Defaults defaults(folder / "restart-viewer.json");
    auto sink = std::make_shared<ArmedPictureSink>();
    std::shared_ptr<Viewer> viewer;
    Viewer::Options options;
    options.makeSink = [sink](SerialQueue&, std::function<void()>) { return sink; };
    options.loadIdentity = [client] { return std::optional<Identity>(client); };
    onQueue(main, [&] {
        viewer = Viewer::make(defaults, main, std::move(options));
        viewer->startBrowsing();
    });
    const auto found = [&]() -> std::optional<Found> {
        for (const Found& entry : viewer->found()) {
            // The port is compared as well as the name, because the name is the same in every run
            // and an entry from an earlier run could still be listed. Reads the viewer, so call it
            // on `main`.
            if (entry.key.starts_with(host.name()) && entry.endpoint.port == host.port()) {
                return entry;
            }
        }
        return std::nullopt;
    };
    // Every return from here on goes through this. The viewer is released before the host is
    // killed, so it does not start redialling a host that is gone for good.
    const auto finish = [&] {
        onQueue(main, [&] { viewer.reset(); });
        host.crash();
    };
    if (!waitOn(
            main, [&] { return found().has_value(); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the host program was never found at port %u; found:\n", host.port());
        onQueue(main, [&] {
            for (const Found& entry : viewer->found()) {
                std::fprintf(stderr, "  %s at %u\n", entry.key.c_str(), entry.endpoint.port);
            }
        });
        finish();
        return std::nullopt;
    }
    auto link = onQueue(main, [&] { return viewer->connect(*found()); });
    const auto code = host.code();
    if (!code) {
        std::fprintf(stderr, "no pairing code from the host program\n");
        finish();
        return std::nullopt;
    }
    onQueue(main, [&] { link->submitCode(*code); });
    if (!waitOn(
            main, [&] { return link->phase() == HostLink::Phase::connected; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "pairing with the host program failed\n");
        finish();
        return std::nullopt;
    }
    // The host now knows this identity, so the timed connect below needs no code.
    onQueue(main, [&] { viewer->disconnect(link->key()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    RestartTimes times;
    // The first connect through the discovery, to the stream's first picture.
    auto picture = sink->arm();
    auto start = Clock::now();
    onQueue(main, [&] {
        link = viewer->connect(*found());
        // `opened` stays true through a restart, so this listener does not ask for another stream
        // when the link is connected again.
        link->addListener([raw = link.get(), opened = false]() mutable {
            if (!opened && raw->phase() == HostLink::Phase::connected && !raw->displays().empty()) {
                opened = true;
                raw->openStream(Source::ofDisplay(raw->displays().front().id), "bench", 1280, 720, 1);
            }
        });
    });
    // A bounded wait, so that a stream without a picture ends in a message and not in a hang.
    if (picture.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "no first picture from the host program\n");
        finish();
        return std::nullopt;
    }
    times.firstConnect.push_back(seconds(picture.get() - start));
    for (int round = 0; round < 5; ++round) {
        // start() overwrites the port, so the old one is kept for the comparison.
        const std::uint16_t before = host.port();
        picture = sink->arm();
        start = Clock::now();
        host.crash();
        // A restart on the same port is rejected too: the old address would still be right, and
        // the round would not show the viewer finding a moved host.
        if (!host.start() || host.port() == before) {
            std::fprintf(stderr, "the host program came back on port %u (was %u)\n", host.port(), before);
            finish();
            return std::nullopt;
        }
        if (picture.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "no picture after the host's restart: %s\n",
                         onQueue(main, [&] { return link->status(); }).c_str());
            finish();
            return std::nullopt;
        }
        times.restart.push_back(seconds(picture.get() - start));
        std::printf("restart %d: port %u -> %u, picture again after %.2f s\n", round + 1, before, host.port(),
                    times.restart.back());
    }
    finish();
    return times;
}

// Takes a copy, so the caller's order is kept. The list must not be empty. Five values give index
// 2 and a single one index 0; an even count gives the upper of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/pravio-bench-connect.XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderTemplate);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    Host host(folder / "host");
    // A key made for this run. The viewer, the bare client and the restart test all use this one
    // identity.
    const Identity client = *Identity::make(std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free));
    ViewerSide viewer(folder, client);
    // Has to come before the rounds: the bare client relies on this pairing as well.
    if (!viewer.pair(host)) {
        std::fprintf(stderr, "could not pair with the host\n");
        // _Exit runs no destructors and flushes no stdio buffers, so whatever was printed must be
        // flushed by hand.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::vector<double> viaViewer, viaBare;
    for (int round = 0; round < rounds; ++round) {
        // The two clients alternate within each round, so a slow spell of the machine weighs on
        // both and largely cancels out of the ratio.
        viaBare.push_back(bareClient(host, client));
        viaViewer.push_back(viewer.connectToPicture(host));
        std::printf("round %d: bare client %.1f ms, viewer %.1f ms\n", round + 1, viaBare.back(),
                    viaViewer.back());
    }
    const double ours = median(viaViewer);
    const double bare = median(viaBare);
    // The in-process host is told to quit before the host program is started, so the two do not
    // compete during the restart times.
    onQueue(*host.main, [&] { host.controller->quit(); });
    const auto restart = restartToPicture(folder, client);
    // Leaves before any BENCH line is printed, so a failed run reports no figures, not even those
    // already measured.
    if (!restart) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    flushLog();
    std::printf("BENCH viewer_connect_to_first_picture %.1f ms\n", ours);
    std::printf("BENCH bare_client_connect_to_first_picture %.1f ms\n", bare);
    // Above 1 the viewer is slower than the bare client: 60 ms against 40 ms gives 1.50.
    std::printf("BENCH viewer_vs_bare_client_first_picture %.2f ratio\n", ours / bare);
    // Only one sample is taken for this figure, so the median is that sample.
    std::printf("BENCH found_host_connect_to_first_picture %.2f s\n", median(restart->firstConnect));
    std::printf("BENCH host_restart_to_picture %.2f s\n", median(restart->restart));
    std::fflush(nullptr);
    std::_Exit(0);
}
