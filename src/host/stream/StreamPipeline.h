#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "host/base/FrameSource.h"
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
// carries every encoded frame to the session's send path, dropping non-key frames while more than
// 8 MiB are in flight. It can be restarted any number of times (new source, new encoder) and ends
// exactly once.
//
// Threads: everything here runs on the main queue except the slot's encoder (guarded by the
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

    // The capture side's only way to the encoder: a source's frame callback holds the slot, not
    // the pipeline.
    struct EncoderSlot {
        std::mutex lock;
        std::shared_ptr<VideoEncoder> encoder;
    };

    struct Environment {
        // Both required. `main`: where start results, stop reports and failures go; `global`:
        // delayed key-frame requests (globalQueue() in the program).
        std::shared_ptr<Executor> main;
        std::shared_ptr<Executor> global;
        std::shared_ptr<FrameSourceFactory> desktop;  // makes the source of every start
        VideoEncoder::Environment encoder;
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

    // Changes the settings named in the update; the caller restarts capture afterwards.
    void applyUpdate(const UpdateStream& update, std::int64_t fpsCap);

    // Starts, or restarts, capture of `target` with a new source from the desktop and a new
    // encoder, sized for the target's rectangle and scale. `sourceFps` is the source's rate (the
    // encoder takes `fps`). A restart that would give what runs already (the same target, picture
    // size, rate, quality, bit-rate ceiling and codec, with a capture that hasn't failed) keeps it
    // running: no new configuration, no key frame, no state.
    void startCapture(const CaptureTarget& target, int sourceFps);

    void end(const std::string& reason, bool send);

    static PixelSize pictureSize(Rect rect, double scale, std::optional<std::int64_t> resolution,
                                 const std::optional<Area>& viewport);

    const std::uint16_t streamID;
    const std::weak_ptr<PipelineSession> session;
    Source source;
    std::optional<Area> viewport;
    bool fit = false;
    int fps = 60;
    std::string quality;
    std::optional<std::int64_t> bitrateCeiling;
    std::optional<std::int64_t> resolution;
    Rect rect;
    PixelSize pixelSize;
    std::shared_ptr<FrameSource> capture;
    std::shared_ptr<VideoEncoder> encoder;
    const std::shared_ptr<EncoderSlot> slot;
    std::uint64_t generation = 0;
    bool ended = false;
    int encoderReplacements = 0;
    int fruitless = 0;
    OnEnded onEnded;
    Recover recover;
    bool recovering = false;

private:
    StreamPipeline(std::uint16_t streamID, std::weak_ptr<PipelineSession> session, Environment environment);

    std::shared_ptr<VideoEncoder> makeEncoder(std::uint64_t forGeneration, PixelSize size);
    void publish(std::shared_ptr<VideoEncoder> next);
    void startResult(std::error_code error, const std::shared_ptr<PipelineSession>& startSession,
                     std::uint64_t forGeneration, PixelSize size, Rect startRect);
    void sourceStopped(const std::string& reason, std::uint64_t forGeneration);
    void replaceEncoder(const std::shared_ptr<VideoEncoder>& failed, std::uint64_t forGeneration);
    void sendState(PipelineSession& to, const StreamState& state);
    StreamState startingState() const;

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

    Environment environment_;
    // None before the first start, and from a failed start or a stopped source on.
    std::optional<Running> running_;
};

}  // namespace Pravio
