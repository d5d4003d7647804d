#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/base/FrameSource.h"
#include "host/base/LogShare.h"
#include "host/base/ScreenRect.h"
#include "host/capture/CaptureError.h"
#include "host/encode/VideoEncoder.h"
#include "host/stream/CaptureTarget.h"
#include "host/stream/FrameSourceFactory.h"
#include "host/stream/PipelineSession.h"
#include "shared/base/Executor.h"
#include "shared/messages/Area.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Source.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/UpdateStream.h"

namespace Pravio {

// One video stream of one client session: it owns a frame source, made by the host's desktop for
// each start, and a VideoEncoder; it sizes the picture, tells the client the stream's state and
// carries every encoded frame to the session's send path, dropping those the send path doesn't
// take. It can be restarted any number of times (new source, new encoder) and ends
// exactly once.
//
// Threads: everything here runs on the main queue except opening an encoder (on the global
// queue, the answer coming back to the main queue), the slot's encoder (guarded by the
// slot's lock, read by the source's frame callback) and the callbacks wired into the encoder,
// which touch only the session and the encoder. Every callback holds the pipeline, the encoder
// and the session weakly; `generation` ties each one to the start that made it.
class StreamPipeline : public std::enable_shared_from_this<StreamPipeline> {
public:
    using Rect = ScreenRect;  // global points, top-left origin

    struct PixelSize {
        int width = 0;
        int height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    struct Environment {
        // Both required. `main`: where start results, stop reports and failures go; `global`:
        // where encoders are opened, and delayed key-frame requests (globalQueue() in the program).
        std::shared_ptr<Executor> main;
        std::shared_ptr<Executor> global;
        std::shared_ptr<FrameSourceFactory> desktop;  // makes the source of every start
        VideoEncoder::Environment encoder;
        // The client's share of the log, for the stream's lines and its sources' and encoders';
        // none: straight to the log.
        std::shared_ptr<LogShare> log{};
    };

    using OnEnded = std::function<void(StreamPipeline& pipeline, const std::string& reason)>;
    using Recover = std::function<bool(StreamPipeline& pipeline, const std::string& reason)>;

    // The code a capture start fails with when the user declined the screen-recording permission.
    static constexpr int permissionDeniedError = static_cast<int>(CaptureError::userDeclined);

    static std::shared_ptr<StreamPipeline> make(std::uint16_t streamID,
                                                std::weak_ptr<PipelineSession> session,
                                                const OpenStream& open, Environment environment);
    ~StreamPipeline();

    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    // Changes the settings named in the update; the caller restarts capture afterwards. The
    // update is answered with the stream's state: the restart's "live", or, when the restart keeps
    // what runs, a "live" of its own with the settings now in force.
    void applyUpdate(const UpdateStream& update, std::int64_t fpsCap);

    // Starts, or restarts, capture of `target` with a new source from the desktop and a new
    // encoder, sized for the target's rectangle and scale. `sourceFps` is the source's rate (the
    // encoder takes `fps`). A restart that would give what runs already (the same target, picture
    // size, rate, quality, bit-rate ceiling and codec, with a capture that hasn't failed) keeps it
    // running: no new configuration, no key frame; only an update not yet answered gets its "live".
    void startCapture(const CaptureTarget& target, int sourceFps);

    void end(const std::string& reason, bool send);

    static PixelSize pictureSize(Rect rect, double scale, std::optional<std::int64_t> resolution,
                                 const std::optional<Area>& viewport);

    // How a window's new frame differs from the rectangle this stream shows.
    enum class Reframe { same, moved, resized };

    // Takes `frame` as the rectangle this stream shows, unless it is within two points of the one
    // shown and in the same place. A resize wants a restart of capture from the caller; a move only
    // re-aims the running capture (updateCrop).
    Reframe reframe(Rect frame);
    // The running capture's rectangle within its display, after the window it shows moved.
    void updateCrop(Rect crop);

    // Tells the client once that the stream waits for its screen to come back; every start from
    // then on says so too, until one goes live. True when this call began the wait.
    bool beginRecovery();

    // Asks the running encoder for a key frame, if there is one.
    void requestKeyFrame();

    // A line about this stream, on the client's share of the log. Any thread.
    void logLine(std::string_view line) const;
    const std::shared_ptr<LogShare>& logShare() const { return environment_.log; }

    // Called once when the stream ends; called on a failed start or a stopped source, true when
    // the owner takes care of the stream (it restarts it later).
    void setOnEnded(OnEnded onEnded) { onEnded_ = std::move(onEnded); }
    void setRecover(Recover recover) { recover_ = std::move(recover); }

    std::uint16_t streamID() const { return streamID_; }
    // The client session this stream sends to; none once it has gone.
    std::shared_ptr<PipelineSession> session() const { return session_.lock(); }
    const Source& source() const { return source_; }
    const std::optional<Area>& viewport() const { return viewport_; }
    bool fit() const { return fit_; }
    int fps() const { return fps_; }
    const std::string& quality() const { return quality_; }
    std::optional<std::int64_t> bitrateCeiling() const { return bitrateCeiling_; }
    std::optional<std::int64_t> resolution() const { return resolution_; }
    // The rectangle shown, in global points; empty before the first start.
    Rect rect() const { return rect_; }
    PixelSize pixelSize() const { return pixelSize_; }
    bool ended() const { return ended_; }
    bool recovering() const { return recovering_; }
    // Counts the starts and the end; a callback of another generation is void.
    std::uint64_t generation() const { return generation_; }
    int encoderReplacements() const { return encoderReplacements_; }
    // Encoders in a row that failed before producing anything; the third ends the stream.
    int fruitless() const { return fruitless_; }
    std::shared_ptr<VideoEncoder> encoder() const { return encoder_; }
    // The encoder the capture side hands its pictures to.
    std::shared_ptr<VideoEncoder> publishedEncoder() const;

private:
    // The capture side's only way to the encoder: a source's frame callback holds the slot, not
    // the pipeline.
    struct EncoderSlot {
        std::mutex lock;
        std::shared_ptr<VideoEncoder> encoder;
        // The running source, which the encoder asks for each picture it can take.
        std::weak_ptr<FrameSource> source;
    };

    StreamPipeline(std::uint16_t streamID, std::weak_ptr<PipelineSession> session, Environment environment);

    // Holds a place of the session's encoder budget for the next encoder: true when it holds one
    // now. Otherwise it asks again on the main queue while what runs goes on, calls `then` once it
    // holds one, and ends the stream with "error" when none came within the encoder's patience.
    bool holdPlace(int weight, std::function<void(StreamPipeline&)> then);
    void askForPlace(std::uint64_t token, Executor::Clock::time_point until, int weight,
                     std::function<void(StreamPipeline&)> then);
    void releasePlace();
    // Opens an encoder for the running generation off the main queue and calls `then` on the main
    // queue with it (none when it couldn't be made), unless the stream ended or started again
    // meanwhile.
    using Opened = std::function<void(StreamPipeline&, std::shared_ptr<VideoEncoder>)>;
    void openEncoder(PixelSize size, Opened then);
    // Ties a new encoder's callbacks to this stream, the session and the start that made it.
    void wire(VideoEncoder& made, std::uint64_t forGeneration);
    void publish(std::shared_ptr<VideoEncoder> next);
    void startResult(std::error_code error, const std::shared_ptr<PipelineSession>& startSession,
                     std::uint64_t forGeneration, PixelSize size, Rect startRect);
    void sourceStopped(const std::string& reason, std::uint64_t forGeneration);
    void replaceEncoder(const std::shared_ptr<VideoEncoder>& failed, std::uint64_t forGeneration);
    void sendState(PipelineSession& to, const StreamState& state);
    StreamState startingState() const;
    StreamState liveState(PixelSize size, Rect shown) const;

    // What the running capture and encoder were started with.
    struct Running {
        CaptureTarget target;
        int sourceFps = 0;
        PixelSize size;
        int fps = 0;
        std::string quality;
        std::optional<std::int64_t> bitrateCeiling;
        Codec codec{};
        friend bool operator==(const Running&, const Running&) = default;
    };
    // The rest of a start, once its encoder is open.
    void beginCapture(const CaptureTarget& target, int sourceFps, Running wanted,
                      std::shared_ptr<VideoEncoder> next);

    const std::uint16_t streamID_;
    const std::weak_ptr<PipelineSession> session_;
    Source source_;
    std::optional<Area> viewport_;
    bool fit_ = false;
    int fps_ = 60;
    std::string quality_;
    std::optional<std::int64_t> bitrateCeiling_;
    std::optional<std::int64_t> resolution_;
    Rect rect_;
    PixelSize pixelSize_;
    std::shared_ptr<FrameSource> capture_;
    std::shared_ptr<VideoEncoder> encoder_;
    const std::shared_ptr<EncoderSlot> slot_;
    std::uint64_t generation_ = 0;
    // The same, for the global queue to read: an encoder opened there for an older one is not made.
    const std::shared_ptr<std::atomic<std::uint64_t>> latestGeneration_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    bool ended_ = false;
    int encoderReplacements_ = 0;
    int fruitless_ = 0;
    OnEnded onEnded_;
    Recover recover_;
    bool recovering_ = false;
    // The running capture has reported "live" (cleared by every start and failure).
    bool live_ = false;
    // An update came that no state has answered yet.
    bool updateUnanswered_ = false;
    bool placeHeld_ = false;       // a place of the encoder budget, for the next encoder
    int placeWeight_ = 1;          // what it weighs
    std::uint64_t placeAsks_ = 0;  // the token of the newest wait for one
    Environment environment_;
    // None before the first start, and from a failed start or a stopped source on.
    std::optional<Running> running_;
    // What the start whose encoder is being opened asked for.
    std::optional<Running> opening_;
};

}  // namespace Pravio
