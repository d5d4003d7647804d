// Time from the viewer's connect to the first decoded picture of a display stream, against a paired
// host of the synthetic desktop on loopback, beside a bare wire-library client that dials, greets,
// opens the same stream and decodes the same way, in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "app/HostLaunch.h"
#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Welcome.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "shared/wire/Reader.h"
#include "viewing/VideoDecoder.h"
#include "viewing/Viewer.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr int rounds = 9;

template <class F>
auto onQueue(SerialQueue& queue, F work) {
    std::promise<decltype(work())> done;
    queue.post([&] {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return done.get_future().get();
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Decodes a stream and reports the moment of its first picture.
class FirstPictureSink final : public StreamSink {
public:
    void configure(const VideoConfig& config) override { decoder_.configure(config); }
    void feed(Bytes frame, bool keyframe) override {
        if (!done_ && decoder_.decode(frame, keyframe).picture) {
            done_ = true;
            picture.set_value(Clock::now());
        }
    }
    void reset() override {}
    std::promise<Clock::time_point> picture;

private:
    VideoDecoder decoder_;
    bool done_ = false;
};

struct Host {
    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("bench.hostmain");
    std::shared_ptr<HostController> controller;

    explicit Host(const std::filesystem::path& home) {
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("PRAVIO_PORT", "0", 1);
        onQueue(*main, [&] {
            auto defaults = std::make_shared<Defaults>(Defaults::standardPath());
            controller = HostController::make(HostLaunch::setup(main, defaults, true));
            controller->start();
        });
        for (int i = 0; i < 500 && onQueue(*main, [&] { return controller->status(); }) != "Ready"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::uint16_t port() {
        return onQueue(*main, [&] { return controller->port(); });
    }
    std::optional<std::string> code() {
        return onQueue(*main, [&]() -> std::optional<std::string> {
            return controller->pairing() ? std::optional(controller->pairing()->code) : std::nullopt;
        });
    }
};

struct ViewerSide {
    SerialQueue main{"bench.main"};
    Defaults defaults;
    std::shared_ptr<Viewer> viewer;
    std::shared_ptr<FirstPictureSink> sink;

    ViewerSide(const std::filesystem::path& folder, const Identity& client)
        : defaults(folder / "viewer.json") {
        Viewer::Options options;
        options.makeSink = [this](SerialQueue&, std::function<void()>) { return sink; };
        options.loadIdentity = [client] { return std::optional<Identity>(client); };
        onQueue(main, [&] { viewer = Viewer::make(defaults, main, std::move(options)); });
    }
    ~ViewerSide() {
        onQueue(main, [&] { viewer.reset(); });
    }

    // Pairs once, outside the timing.
    bool pair(Host& host) {
        auto link = onQueue(main, [&] { return viewer->connectToAddress("127.0.0.1", host.port()); });
        std::optional<std::string> code;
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

    double connectToPicture(Host& host) {
        sink = std::make_shared<FirstPictureSink>();
        auto picture = sink->picture.get_future();
        const auto start = Clock::now();
        std::shared_ptr<HostLink> link;
        int listener = -1;
        onQueue(main, [&] {
            link = viewer->connectToAddress("127.0.0.1", host.port());
            listener = link->addListener([raw = link.get(), opened = false]() mutable {
                if (!opened && raw->phase() == HostLink::Phase::connected && !raw->displays().empty()) {
                    opened = true;
                    raw->openStream(Source::ofDisplay(raw->displays().front().id), "bench", 1280, 720, 1);
                }
            });
        });
        const auto end = picture.get();
        onQueue(main, [&] {
            link->removeListener(listener);
            viewer->disconnect(link->key());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return milliseconds(end - start);
    }
};

// The same work with nothing but the wire library: dial, greet, wait for the welcome and the
// display list, open the stream, decode its first picture.
double bareClient(Host& host, const Identity& client) {
    SerialQueue queue("bench.client");
    const auto start = Clock::now();
    std::promise<std::shared_ptr<TCPLink>> dialed;
    TCPLink::dial(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.port()),
                  TCPLink::tlsOptions(client.tls, std::nullopt, false, {}),
                  [&](std::shared_ptr<TCPLink> link, std::error_code) { dialed.set_value(link); });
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
            return header.rawType == code(MessageType::videoFrame) ? maxVideoFrameBody : maxMessageBody;
        },
        [&](const Header& header, Bytes body) {
            const auto type = messageTypeFromCode(header.rawType);
            if (type == MessageType::ping) {
                link->send(frame(MessageType::pong, 0, false, body));
            } else if (type == MessageType::displays && !opened) {
                const auto displays = decodeJSON<Displays>(ByteView(body));
                if (displays && !displays->displays.empty()) {
                    opened = true;
                    OpenStream request;
                    request.source = Source::ofDisplay(displays->displays.front().id);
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
    onQueue(queue, [&] {
        reader->stop();
        link->close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return milliseconds(end - start);
}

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
    const Identity client = *Identity::make(std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free));
    ViewerSide viewer(folder, client);
    if (!viewer.pair(host)) {
        std::fprintf(stderr, "could not pair with the host\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::vector<double> viaViewer, viaBare;
    for (int round = 0; round < rounds; ++round) {
        viaBare.push_back(bareClient(host, client));
        viaViewer.push_back(viewer.connectToPicture(host));
        std::printf("round %d: bare client %.1f ms, viewer %.1f ms\n", round + 1, viaBare.back(),
                    viaViewer.back());
    }
    const double ours = median(viaViewer);
    const double bare = median(viaBare);
    onQueue(*host.main, [&] { host.controller->quit(); });
    flushLog();
    std::printf("BENCH viewer_connect_to_first_picture %.1f ms\n", ours);
    std::printf("BENCH bare_client_connect_to_first_picture %.1f ms\n", bare);
    std::printf("BENCH viewer_vs_bare_client_first_picture %.2f ratio\n", ours / bare);
    std::fflush(nullptr);
    std::_Exit(0);
}
