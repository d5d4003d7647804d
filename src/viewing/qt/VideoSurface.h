#pragma once

#include <QImage>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "shared/base/BandWorkers.h"
#include "shared/base/Executor.h"
#include "shared/base/UsableCores.h"
#include "viewing/StreamSink.h"
#include "viewing/VideoDecoder.h"
#include "viewing/qt/ChangedRows.h"
#include "viewing/qt/XShmPresenter.h"

namespace Pravio {

// The sink half of one stream's video surface (SurfaceWidget is the widget half). The network
// queue hands it configurations and frames; a decode thread of its own takes them from a bounded
// queue in order, decodes with libavcodec, converts and scales with libyuv to the widget's size
// and keeps only the newest picture, which the main thread paints.
//
// Shown is only what was decoded since the last reset, from a configuration the decoder took,
// starting at a key frame. A queue over its bound drops to the next key frame and reports decode
// trouble, as does a frame the decoder refuses (once, until the next key frame). A configuration
// the decoder refuses leaves the running one in place.
//
// Threads: configure and feed on the network queue; reset, setTargetSize, the screen target,
// picture and the listener on the main thread; the decode thread owns the decoder. `queueLock_` guards the
// command queue and the feed side's drop state; `pictureLock_` the newest picture, its
// generation, the picture size and where pictures go. They are never held together.
class VideoSurface final : public StreamSink, public std::enable_shared_from_this<VideoSurface> {
public:
    // Where on the X server the decode thread puts each picture itself: a window and the place in
    // it of the top-left corner of the area the target size describes (device pixels).
    struct ScreenTarget {
        std::uint32_t window = 0;
        int x = 0;
        int y = 0;
        bool operator==(const ScreenTarget&) const = default;
    };

    struct Limits {
        std::size_t frames = 8;
        std::size_t bytes = 64 << 20;
    };

    struct Stats {
        std::uint64_t fed = 0;             // frames handed to feed
        std::uint64_t pictures = 0;        // pictures published for painting
        std::uint64_t dropped = 0;         // frames dropped unseen by the decoder
        std::uint64_t troubles = 0;        // decode trouble reports
        std::uint64_t configurations = 0;  // configurations the decoder took
        std::size_t mostQueuedBytes = 0;
    };

    static std::shared_ptr<VideoSurface> make(Executor& main, std::function<void()> onDecodeTrouble,
                                              Limits limits);
    static std::shared_ptr<VideoSurface> make(Executor& main, std::function<void()> onDecodeTrouble);
    // The sink factory of a viewer whose streams show on surfaces.
    static StreamSinkFactory factory(Executor& main);

    ~VideoSurface() override;
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    void configure(const VideoConfig& config) override;
    void feed(Bytes frame, bool keyframe) override;
    void reset() override;

    // Main thread. The widget's size in device pixels; pictures are scaled to fit it.
    void setTargetSize(int width, int height);
    // The newest picture of the current generation; null before the first and after a reset.
    QImage picture() const;
    std::uint64_t generation() const;
    // The size of the last configuration the decoder took, zero before one (any thread).
    std::pair<double, double> pictureSize() const;

    // Main thread. With a presenter, pictures are made in memory the X server reads; while a
    // target is set as well, each new picture is put there from the decode thread as soon as it
    // is made, and the widget paints only what the toolkit asks for (exposure, resizing).
    void setPresenter(std::shared_ptr<XShmPresenter> presenter);
    // Once the target changes or goes, every put made for it so far is on the screen.
    void setScreenTarget(std::optional<ScreenTarget> target);
    // Whether the newest picture went to the screen target.
    bool pictureOnScreen() const;
    // Puts the newest picture on the target again (after the toolkit drew over it).
    void showAgain();

    // Main thread: `owner`'s callback runs on the main thread after new pictures; one owner at
    // a time, the latest wins.
    void setListener(const void* owner, std::function<void()> onPicture);
    void clearListener(const void* owner);

    // Tests and benchmarks.
    Stats stats() const;
    // Waits until the decode thread has taken everything queued so far.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    // While held, the decode thread takes nothing from the queue.
    void holdDecoding(bool held);

    struct Passkey {};
    VideoSurface(Passkey, Executor& main, std::function<void()> onDecodeTrouble, Limits limits);

private:
    struct Configure {
        VideoConfig config;
    };
    struct Frame {
        Bytes data;
        bool key;
    };
    struct Reset {
        std::uint64_t generation;
    };
    using Command = std::variant<Configure, Frame, Reset>;

    void run();
    void apply(Configure& command);
    void apply(Frame& command);
    void apply(Reset& command);
    void present(const VideoDecoder::PlaneView& view);
    void forgetChanges();
    void reportTrouble();
    // Where picture_ goes on the screen now; none without a target, or when it was made for
    // another target size (the toolkit shows it scaled until the next one). Under pictureLock_.
    std::optional<ScreenTarget> placement() const;
    // Puts all of picture_ at `at`, the target's area beside it painted black first. Under pictureLock_.
    bool putWhole(const ScreenTarget& at);
    void announcePicture();

    Executor& main_;
    const std::function<void()> onDecodeTrouble_;
    const Limits limits_;

    mutable std::mutex queueLock_;
    mutable std::condition_variable queueChanged_;
    std::deque<Command> commands_;
    std::size_t queuedFrames_ = 0;
    std::size_t queuedBytes_ = 0;
    bool dropping_ = false;
    bool busy_ = false;
    bool held_ = false;
    bool stopping_ = false;
    Stats stats_;

    mutable std::mutex pictureLock_;
    QImage picture_;
    QImage spare_;  // the picture before, for the decode thread to fill again
    std::shared_ptr<XShmPresenter> presenter_;
    std::optional<ScreenTarget> target_;
    int pictureX_ = 0;  // where picture_ lies inside the target size it was made for
    int pictureY_ = 0;
    std::pair<int, int> pictureTarget_{0, 0};
    bool pictureOnScreen_ = false;
    // The decode thread's number of the picture in picture_ and in spare_; where picture_ was put.
    std::uint64_t pictureNumber_ = 0;
    std::uint64_t spareNumber_ = 0;
    std::optional<ScreenTarget> putAt_;
    std::uint64_t generation_ = 0;
    double pictureWidth_ = 0;
    double pictureHeight_ = 0;
    int targetWidth_ = 0;
    int targetHeight_ = 0;

    // Main thread only.
    const void* listenerOwner_ = nullptr;
    std::function<void()> onPicture_;
    std::atomic<bool> announcing_{false};

    // Decode thread only.
    VideoDecoder decoder_;
    std::optional<VideoConfig> lastConfig_;
    std::optional<VideoConfig> appliedConfig_;
    bool waiting_ = true;
    std::uint64_t stamp_ = 0;
    // Pictures scaled to the widget's size; the last one is held for comparing the next with it,
    // so each is made in one the comparison doesn't hold.
    using ScaledPlanes = std::array<std::vector<std::uint8_t>, 3>;
    std::array<std::shared_ptr<ScaledPlanes>, 2> scaled_;
    ChangedRows changedRows_;
    ChangedRows::Band lastChange_;  // the rows the picture before differed in from its own before
    std::uint64_t number_ = 0;      // of the last picture compared
    BandWorkers converters_{std::clamp(usableCores() / 4, 0, 3)};

    std::thread thread_;
};

}  // namespace Pravio
