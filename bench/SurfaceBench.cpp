// The viewer's picture path against libavcodec alone, side by side on the same 1080p H.264 stream
// from the host's own encoder: the video surface (feed, decode on its thread, convert with libyuv,
// publish, paint the picture as the widget does) and a bare libavcodec context with the same
// threading decoding the same access units. Frames go one at a time, each timed from hand-over
// to the painted (or decoded) picture; the two paths take turns frame by frame. Then the same
// on the X server, as the viewer shows pictures there: the decode thread converts into shared
// memory and puts the picture on a window itself, and the widget paints nothing; each frame is
// timed until the server has carried out the put.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/viewing/EncodedClip.h"
#include "viewing/VideoDecoder.h"
#include "viewing/qt/VideoSurface.h"
#include "viewing/qt/XShmPresenter.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

// A main queue that runs nothing but tells the bench when the surface announced a picture.
class SignalExecutor final : public Executor {
public:
    void post(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }
    CancelHandle postAfter(Clock::duration, Task) override { return {}; }
    Clock::time_point now() const override { return Clock::now(); }
    bool isCurrent() const override { return true; }

    bool runOne(std::chrono::milliseconds timeout) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, timeout, [&] { return !tasks_.empty(); })) {
                return false;
            }
            task = std::move(tasks_.front());
            tasks_.erase(tasks_.begin());
        }
        task();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> tasks_;
};

class BareDecoder {
public:
    explicit BareDecoder(const VideoConfig& config) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        Bytes extra;
        for (const auto& set : config.parameterSets) {
            extra.insert(extra.end(), {0, 0, 0, 1});
            extra.insert(extra.end(), set.begin(), set.end());
        }
        context_->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context_->extradata, extra.data(), extra.size());
        context_->extradata_size = static_cast<int>(extra.size());
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = VideoDecoder::threadCount(config.width, config.height);
        avcodec_open2(context_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~BareDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    // Start codes instead of length prefixes, prepared ahead: the decoder alone is timed.
    static Bytes annexB(const Bytes& frame) {
        Bytes out;
        for (std::size_t at = 0; at + 4 <= frame.size();) {
            const std::size_t length = (std::size_t{frame[at]} << 24) | (std::size_t{frame[at + 1]} << 16) |
                                       (std::size_t{frame[at + 2]} << 8) | frame[at + 3];
            at += 4;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                       frame.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        out.resize(out.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        return out;
    }
    bool decode(Bytes& data, bool key) {
        packet_->data = data.data();
        packet_->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        packet_->flags = key ? AV_PKT_FLAG_KEY : 0;
        if (avcodec_send_packet(context_, packet_) < 0) {
            return false;
        }
        bool got = false;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            got = true;
            av_frame_unref(frame_);
        }
        return got;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main() {
    constexpr int width = 1920, height = 1080, frames = 90;
    Testing::ClipRequest request;
    request.width = width;
    request.height = height;
    request.frames = frames;
    request.textured = true;
    const auto clip = Testing::encodeClip(request);
    if (clip.empty() || !clip[0].config) {
        std::fprintf(stderr, "no clip\n");
        return 1;
    }
    std::vector<Bytes> annexB;
    for (const auto& frame : clip) {
        annexB.push_back(BareDecoder::annexB(frame.data));
    }

    std::vector<std::string> headlines;
    char line[160];
    struct Target {
        const char* name;
        int width, height;
        bool onScreen = false;
    };
    // A window of the picture's size on the X server, for the pictures put on the screen.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    std::uint32_t window = 0;
    if (!xcb_connection_has_error(x)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        window = xcb_generate_id(x);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x, window);
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    }
    const auto presenter = window ? XShmPresenter::connect() : nullptr;
    std::vector<Target> targets{{"1080p", width, height}, {"scaled_1152x648", 1152, 648}};
    if (presenter) {
        targets.push_back({"1080p_on_screen", width, height, true});
    } else {
        std::fprintf(stderr, "no X server with shared memory: no pictures put on the screen\n");
    }
    for (const Target& target : targets) {
        SignalExecutor main;
        auto surface = VideoSurface::make(main, [] {});
        surface->setTargetSize(target.width, target.height);
        if (target.onScreen) {
            surface->setPresenter(presenter);
            surface->setScreenTarget(VideoSurface::ScreenTarget{window, 0, 0});
        }
        QImage screen(target.width, target.height, QImage::Format_RGB32);
        BareDecoder bare(*clip[0].config);
        std::vector<double> ours, alone;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < clip.size(); ++i) {
                const auto& frame = clip[i];
                auto start = Clock::now();
                const bool decoded = bare.decode(annexB[i], frame.key);
                alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                (void)decoded;

                const auto before = surface->stats().pictures;
                start = Clock::now();
                if (frame.config) {
                    surface->configure(*frame.config);
                }
                surface->feed(frame.data, frame.key);
                while (surface->stats().pictures == before) {
                    if (!main.runOne(std::chrono::milliseconds(2000))) {
                        std::fprintf(stderr, "no picture for frame %zu\n", i);
                        return 1;
                    }
                }
                if (target.onScreen) {
                    // The picture went up from the decode thread; it shows once the server is done.
                    presenter->sync();
                } else {
                    // Present: what the widget's paint does with the picture.
                    const QImage picture = surface->picture();
                    QPainter painter(&screen);
                    painter.drawImage(
                        QRect((target.width - picture.width()) / 2, (target.height - picture.height()) / 2,
                              picture.width(), picture.height()),
                        picture);
                }
                ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
        // The first round warms both up.
        ours.erase(ours.begin(), ours.begin() + frames);
        alone.erase(alone.begin(), alone.begin() + frames);
        const double oursMedian = median(ours);
        const double aloneMedian = median(alone);
        std::printf("%s: surface path median %.2f ms, libavcodec alone %.2f ms (%zu frames each)\n",
                    target.name, oursMedian, aloneMedian, ours.size());
        if (target.onScreen) {
            std::snprintf(line, sizeof line, "BENCH surface_on_screen_1080p_median %.3f ms", oursMedian);
            headlines.emplace_back(line);
            std::snprintf(line, sizeof line, "BENCH surface_on_screen_vs_libavcodec_1080p %.3f ratio",
                          oursMedian / aloneMedian);
            headlines.emplace_back(line);
        } else if (target.width == width) {
            std::snprintf(line, sizeof line, "BENCH surface_present_1080p_median %.3f ms", oursMedian);
            headlines.emplace_back(line);
            std::snprintf(line, sizeof line, "BENCH libavcodec_decode_1080p_median %.3f ms", aloneMedian);
            headlines.emplace_back(line);
            std::snprintf(line, sizeof line, "BENCH surface_vs_libavcodec_1080p %.3f ratio",
                          oursMedian / aloneMedian);
            headlines.emplace_back(line);
        } else {
            std::snprintf(line, sizeof line, "BENCH surface_vs_libavcodec_scaled %.3f ratio",
                          oursMedian / aloneMedian);
            headlines.emplace_back(line);
        }
    }
    xcb_disconnect(x);
    for (const auto& headline : headlines) {
        std::printf("%s\n", headline.c_str());
    }
    return 0;
}
