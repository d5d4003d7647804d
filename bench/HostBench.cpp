// The whole host serving clients over loopback TLS: the X server's display streamed at 1920×1080,
// 60 fps, H.264 "speed", with a picture that moves every frame. Measured side by side in one run
// against the encoder alone on the same pictures and settings: time from a picture's change on the screen to
// the arrival of the frame that shows it, against the encoder's own submit-to-output time; frames per second
// delivered; host CPU time per delivered frame over the encoder's CPU time per frame. The peer on the same
// display and paints: x11vnc as shipped and with `-defer 1 -wait 1 -nonap`, read by a raw RFB client, its
// change-to-arrival times against ours. Then 4 clients × 2 streams and 1 client × 8 streams: frames per
// second per stream and the host's resident memory at the start and the end of the run.
#include <libyuv.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ResidentMemory.h"
#include "RfbClient.h"
#include "host/base/AllocatorTuning.h"
#include "host/encode/VideoEncoder.h"
#include "shared/base/Log.h"
#include "shared/messages/OpenStream.h"
#include "shared/net/Reader.h"
#include "support/host/HostUnderTest.h"
#include "support/host/StreamDecoder.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int width = 1920;
constexpr int height = 1080;
// The marker changes colour every this many painted frames; each change is one latency sample.
constexpr int framesPerMark = 6;
const std::uint32_t markColours[] = {0xE02020, 0x20C040, 0x2060E0, 0xE0C020, 0xC020C0, 0x20C0C0};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double threadCPU() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double processCPU() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

using Bench::residentKiB;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

struct Fill {
    std::uint32_t colour;
    int x, y, width, height;
};

// One painted frame of a screen's size, over a black window: two bars that move across the top and
// bottom thirds, repainted whole each time, and the marker in the middle.
std::vector<Fill> scene(int frame, int screenWidth, int screenHeight) {
    const int band = screenWidth / 8;
    const int third = screenHeight / 3;
    return {
        {0x303848, 0, 0, screenWidth, third},
        {0x485030, 0, 2 * third, screenWidth, third},
        {0xF0F0F0, (frame * 17) % screenWidth, 0, band / 4, third},
        {0x101010, screenWidth - (frame * 23) % screenWidth, 2 * third, band / 3, third},
        {markColours[(frame / framesPerMark) % std::size(markColours)], screenWidth / 2 - 300,
         screenHeight / 2 - 200, 600, 400},
    };
}

// Paints the whole screen once in every 1/60 s from a thread of its own: moving bars, and a marker
// in the middle whose colour changes every few frames at a time it records. Each paint comes at a
// random moment of its 1/60 s, so none locks in phase with a capture running at 60 fps, while the
// rate stays that of a display: gaps drawn independently would let the phase wander and bunch
// paints beyond any 60 fps stream's pace.
class Painter {
public:
    Painter() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        screenWidth_ = screen->width_in_pixels;
        screenHeight_ = screen->height_in_pixels;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screenWidth_,
                          screenHeight_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        xcb_flush(connection_);
        thread_ = std::thread([this] { run(); });
    }
    ~Painter() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(connection_);
    }
    std::uint16_t screenWidth() const { return screenWidth_; }
    std::uint16_t screenHeight() const { return screenHeight_; }
    double cpu() const { return cpu_.load(); }
    // When each mark was painted, by its number.
    std::map<int, Clock::time_point> marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }

private:
    void fill(std::uint32_t colour, int x, int y, int w, int h) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &r);
    }
    void run() {
        const double start = threadCPU();
        const auto first = Clock::now();
        std::mt19937 random(20261218);
        std::uniform_int_distribution<int> phase(0, 16666);
        for (int frame = 0; !stop_; ++frame) {
            std::this_thread::sleep_until(first + std::chrono::microseconds(frame * 16667LL + phase(random)));
            for (const Fill& f : scene(frame, screenWidth_, screenHeight_)) {
                fill(f.colour, f.x, f.y, f.width, f.height);
            }
            xcb_aux_sync_or_flush();
            if (frame % framesPerMark == 0) {
                std::lock_guard lock(mutex_);
                marks_[frame / framesPerMark] = Clock::now();
            }
            cpu_ = threadCPU() - start;
        }
    }
    void xcb_aux_sync_or_flush() {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint16_t screenWidth_ = 0, screenHeight_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::mutex mutex_;
    std::map<int, Clock::time_point> marks_;
    std::thread thread_;
};

// The encoder alone on the same pictures: submit-to-output times and CPU time per frame at a 60 fps
// pace. The host's figure counts only the frames that change the marker, which the encoder codes
// along with the bars: those frames' median is what it is set against.
struct EncoderBaseline {
    double medianMs = 0;  // of the frames that change the marker
    double allFramesMedianMs = 0;
    double cpuPerFrame = 0;
};

// The painter's frames as the stream shows them: painted at the screen's size, then scaled to the
// stream's, so the encoder alone gets the same pictures as the host's.
std::vector<PixelBuffer> paintedFrames(int count) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int screenWidth = screen->width_in_pixels;
    const int screenHeight = screen->height_in_pixels;
    xcb_disconnect(connection);
    PixelBuffer painted = PixelBuffer::make(PixelFormat::bgra, screenWidth, screenHeight);
    std::vector<PixelBuffer> frames;
    for (int f = 0; f < count; ++f) {
        libyuv::ARGBRect(painted.plane(0), painted.stride(0), 0, 0, screenWidth, screenHeight, 0xFF000000);
        for (const Fill& fill : scene(f, screenWidth, screenHeight)) {
            const int x = std::clamp(fill.x, 0, screenWidth);
            const int y = std::clamp(fill.y, 0, screenHeight);
            libyuv::ARGBRect(painted.plane(0), painted.stride(0), x, y, std::min(fill.width, screenWidth - x),
                             std::min(fill.height, screenHeight - y), 0xFF000000 | fill.colour);
        }
        PixelBuffer p = PixelBuffer::make(PixelFormat::bgra, width, height);
        libyuv::ARGBScale(painted.plane(0), painted.stride(0), screenWidth, screenHeight, p.plane(0),
                          p.stride(0), width, height, libyuv::kFilterBox);
        frames.push_back(std::move(p));
    }
    return frames;
}

EncoderBaseline encoderBaseline() {
    // A whole number of marks; the bars jump back once a cycle.
    const std::vector<PixelBuffer> frames = paintedFrames(6 * framesPerMark);
    auto encoder = VideoEncoder::make(width, height, 60, Codec::h264, "speed", std::nullopt);
    // Shared with the output handler, which may still run on the session's thread after this
    // returns: the session is closed on the encoder's retire queue.
    struct Stamps {
        std::mutex mutex;
        std::deque<std::pair<Clock::time_point, bool>> submitted;  // and whether it changes the marker
        std::vector<double> delays, markDelays;
    };
    const auto stamps = std::make_shared<Stamps>();
    std::mutex& mutex = stamps->mutex;
    auto& submitted = stamps->submitted;
    encoder->onEncoded = [stamps](std::optional<VideoConfig>, Bytes, bool) {
        std::lock_guard lock(stamps->mutex);
        if (!stamps->submitted.empty()) {
            const auto [at, mark] = stamps->submitted.front();
            const double ms = seconds(Clock::now() - at) * 1000;
            stamps->delays.push_back(ms);
            if (mark) {
                stamps->markDelays.push_back(ms);
            }
            stamps->submitted.pop_front();
        }
    };
    const double cpu0 = processCPU();
    auto next = Clock::now();
    // As many pictures as the host phase delivers, so that a busy spell of the machine weighs as much in
    // either figure.
    constexpr int count = 900;
    // One picture at a time, at most 60 a second: the encoder's own latency, never its backlog.
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard lock(mutex);
            submitted.emplace_back(Clock::now(), i % framesPerMark == 0);
        }
        encoder->encode(frames[static_cast<std::size_t>(i % frames.size())], true);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        for (int wait = 0; wait < 1000; ++wait) {
            {
                std::lock_guard lock(mutex);
                if (submitted.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(100us);
        }
        next = std::max(next, Clock::now());
    }
    std::this_thread::sleep_for(200ms);
    const double cpu = processCPU() - cpu0;
    std::lock_guard lock(mutex);
    return {percentile(stamps->markDelays, 0.5), percentile(stamps->delays, 0.5),
            cpu / std::max<std::size_t>(1, stamps->delays.size())};
}

// What a client saw at the screen's centre, and when.
using Sightings = std::vector<std::pair<std::uint32_t, Clock::time_point>>;

// Change-to-arrival times: each mark counts once, at the first arrival that shows its colour
// after it was painted.
std::vector<double> markLatencies(const Sightings& seen, const std::map<int, Clock::time_point>& marks) {
    std::vector<double> latencies;
    std::map<int, Clock::time_point> firstSeen;
    int lastMark = -1;
    for (const auto& [colour, at] : seen) {
        for (int k = 0; k < int(std::size(markColours)); ++k) {
            if (Testing::closeColours(colour, markColours[k], 40)) {
                // The newest mark of that colour painted before this arrival.
                int best = -1;
                for (const auto& [mark, painted] : marks) {
                    if (mark % int(std::size(markColours)) == k && painted <= at) {
                        best = mark;
                    }
                }
                if (best >= 0 && best != lastMark && !firstSeen.contains(best)) {
                    firstSeen[best] = at;
                    latencies.push_back(seconds(at - marks.at(best)) * 1000);
                }
                lastMark = best;
                break;
            }
        }
    }
    return latencies;
}

// x11vnc on the same display and paints, read by a raw RFB client: its change-to-arrival times.
std::vector<double> peerLatencies(Painter& painter, const std::vector<std::string>& options,
                                  std::chrono::seconds duration) {
    const int port = Bench::freeLoopbackPort();
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> arguments{"x11vnc",
                                       "-display",
                                       display ? display : ":0",
                                       "-rfbport",
                                       std::to_string(port),
                                       "-localhost",
                                       "-nopw",
                                       "-shared",
                                       "-forever",
                                       "-quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Bench::PeerProcess peer(arguments);
    auto client = Bench::RfbClient::connect(port, 15s);
    if (!client) {
        std::printf("x11vnc did not answer on port %d\n", port);
        return {};
    }
    client->run(2s, [](std::uint32_t, Clock::time_point) {});  // past the first full screen
    Sightings seen;
    client->run(duration, [&](std::uint32_t colour, Clock::time_point at) { seen.emplace_back(colour, at); });
    return markLatencies(seen, painter.marks());
}

// One stream's client side: its arrival times, and the decoding that tells which mark each frame shows.
struct Watched {
    std::mutex mutex;
    std::deque<std::pair<Testing::Received, Clock::time_point>> pending;
    std::map<std::uint16_t, std::int64_t> framesPerStream;
};

}  // namespace

int main() {
    tuneAllocatorForLargeBuffers();  // as the program does
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("encoder alone (h264 speed %dx%d, 60 fps pace)...\n", width, height);
    const EncoderBaseline baseline = encoderBaseline();
    std::printf("encoder alone: %.2f ms CPU per frame\n", baseline.cpuPerFrame * 1000);

    Painter painter;
    std::this_thread::sleep_for(300ms);
    Testing::HostUnderTest host({.kind = Testing::HostUnderTest::Kind::x11});
    const OpenStream display{.source = Source::ofDisplay(0),
                             .area = Area{double(width), double(height), 1},
                             .fps = 60,
                             .quality = "speed"};

    // One client, one stream: latency, delivered rate and CPU.
    auto client = host.pairedClient({.codecs = {"h264"}});
    if (!client) {
        std::printf("could not pair with the host\n");
        return 1;
    }
    client->waitFor(MessageType::displays);
    client->sendJSON(MessageType::openStream, 1, display);
    std::this_thread::sleep_for(2s);  // past the start and the first key frames
    client->skipReceived();
    client->send(MessageType::requestKeyframe, 1, {});
    const auto clientCPU = [&] {
        double cpu = 0;
        Testing::runOn(host.clientQueue(), [&] { cpu = threadCPU(); });
        return cpu;
    };
    const double client0 = clientCPU();
    const double cpu0 = processCPU();
    const double ownCPU0 = threadCPU();
    const double painter0 = painter.cpu();
    const auto start = Clock::now();
    std::int64_t delivered = 0;
    std::vector<std::pair<Testing::Received, Clock::time_point>> arrived;
    while (Clock::now() - start < 15s) {
        const auto message = client->waitFor(
            [](const Testing::Received& m) {
                return m.header.stream == 1 && (m.header.rawType == code(MessageType::videoConfig) ||
                                                m.header.rawType == code(MessageType::videoFrame));
            },
            1s);
        if (message) {
            arrived.emplace_back(*message, Clock::now());
        }
    }
    const double elapsed = seconds(Clock::now() - start);
    const double ownCPU = threadCPU() - ownCPU0;
    const double hostCPU =
        processCPU() - cpu0 - ownCPU - (painter.cpu() - painter0) - (clientCPU() - client0);
    // Decoding comes after the measurement so that it costs the host nothing. The frames and the
    // decoder go before the memory is measured: they are the client's, not the host's.
    Sightings seen;
    {
        Testing::StreamDecoder decoder(Codec::h264);
        for (const auto& [message, at] : arrived) {
            if (message.header.rawType == code(MessageType::videoFrame)) {
                ++delivered;
            }
            if (const auto picture = decoder.feed(message)) {
                seen.emplace_back(picture->centre, at);
            }
        }
        std::vector<std::pair<Testing::Received, Clock::time_point>>().swap(arrived);
    }
    const std::vector<double> latencies = markLatencies(seen, painter.marks());
    const double fps = delivered / elapsed;
    const double cpuRatio = (hostCPU / std::max<std::int64_t>(1, delivered)) / baseline.cpuPerFrame;
    client->send(MessageType::closeStream, 1, {});
    client.reset();
    std::this_thread::sleep_for(1s);

    // The peer on the same display and paints, as shipped and tuned for latency.
    std::printf("x11vnc as shipped...\n");
    const std::vector<double> peer = peerLatencies(painter, {}, 15s);
    std::printf("x11vnc -defer 1 -wait 1 -nonap...\n");
    const std::vector<double> tuned = peerLatencies(painter, {"-defer", "1", "-wait", "1", "-nonap"}, 15s);

    // Many streams: frames per stream per second and resident memory over the run.
    const auto manyStreams = [&](int clients, int streamsEach, std::chrono::seconds duration) {
        std::vector<std::unique_ptr<Testing::StreamClient>> all;
        for (int c = 0; c < clients; ++c) {
            all.push_back(host.pairedClient(
                {.name = "Client " + std::to_string(c), .codecs = {"h264"}, .keepVideo = false}));
            all.back()->waitFor(MessageType::displays);
            for (int s = 1; s <= streamsEach; ++s) {
                all.back()->sendJSON(MessageType::openStream, static_cast<std::uint16_t>(s), display);
            }
        }
        const auto count = [&] {
            std::int64_t frames = 0;
            for (auto& c : all) {
                c->skipReceived();
                for (int s = 1; s <= streamsEach; ++s) {
                    frames += c->videoFrames(static_cast<std::uint16_t>(s));
                }
            }
            return frames;
        };
        std::this_thread::sleep_for(3s);
        const std::int64_t frames0 = count();
        const long rssStart = residentKiB();
        const auto begin = Clock::now();
        while (Clock::now() - begin < duration) {
            std::this_thread::sleep_for(100ms);
            count();
        }
        const std::int64_t frames = count() - frames0;
        const double perStream = frames / seconds(Clock::now() - begin) / (clients * streamsEach);
        const long rssEnd = residentKiB();
        all.clear();
        std::this_thread::sleep_for(1s);
        return std::tuple{perStream, rssStart, rssEnd};
    };
    const auto seconds60 = std::chrono::seconds(
        std::getenv("PRAVIO_BENCH_SECONDS") ? std::atoi(std::getenv("PRAVIO_BENCH_SECONDS")) : 60);
    const auto [fps4x2, rss4x2Start, rss4x2End] = manyStreams(4, 2, seconds60);
    const auto [fps1x8, rss1x8Start, rss1x8End] = manyStreams(1, 8, seconds60);

    const double median = percentile(latencies, 0.5);
    std::printf("latency samples %zu, delivered %lld frames in %.1f s, host CPU %.2f s (%.2f ms per frame)\n",
                latencies.size(), static_cast<long long>(delivered), elapsed, hostCPU,
                hostCPU * 1000 / std::max<std::int64_t>(1, delivered));
    const double peerMedian = percentile(peer, 0.5);
    std::printf("samples: ours %zu, x11vnc %zu, x11vnc tuned %zu\n", latencies.size(), peer.size(),
                tuned.size());
    std::printf("BENCH x11vnc_change_to_arrival_median %.2f ms\n", peerMedian);
    std::printf("BENCH x11vnc_change_to_arrival_p95 %.2f ms\n", percentile(peer, 0.95));
    std::printf("BENCH x11vnc_tuned_change_to_arrival_median %.2f ms\n", percentile(tuned, 0.5));
    std::printf("BENCH x11vnc_tuned_change_to_arrival_p95 %.2f ms\n", percentile(tuned, 0.95));
    std::printf("BENCH host_change_to_arrival_over_x11vnc %.2f ratio\n",
                peerMedian > 0 ? median / peerMedian : 0.0);
    std::printf("BENCH host_change_to_arrival_median %.2f ms\n", median);
    std::printf("BENCH host_change_to_arrival_p95 %.2f ms\n", percentile(latencies, 0.95));
    std::printf("BENCH encoder_submit_to_output_all_frames_median %.2f ms\n", baseline.allFramesMedianMs);
    std::printf("BENCH encoder_submit_to_output_median %.2f ms\n", baseline.medianMs);
    std::printf("BENCH host_latency_above_encoder %.2f ms\n", median - baseline.medianMs);
    std::printf("BENCH host_delivered_fps %.1f fps\n", fps);
    std::printf("BENCH host_cpu_per_frame_over_encoder %.2f ratio\n", cpuRatio);
    std::printf("BENCH host_4x2_fps_per_stream %.1f fps\n", fps4x2);
    std::printf("BENCH host_4x2_rss_growth %ld KiB\n", rss4x2End - rss4x2Start);
    std::printf("BENCH host_1x8_fps_per_stream %.1f fps\n", fps1x8);
    std::printf("BENCH host_1x8_rss_growth %ld KiB\n", rss1x8End - rss1x8Start);
    std::printf("BENCH host_rss %ld KiB\n", rss1x8End);
    return 0;
}
