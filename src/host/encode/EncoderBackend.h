#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "shared/base/Bytes.h"
#include "shared/wire/Codec.h"

namespace Pravio {

// One compression session: the library encoder behind a VideoEncoder. The encoder sets properties
// one by one, prepares, then submits pictures; every accepted submission is answered exactly once
// through its output handler, on the session's own worker thread, in submission order.
//
// Threads: setProperty and encode may be called from any thread, also at the same time; prepare
// once, before the first encode. completeFrames and the destructor must not be called from an
// output handler.
class EncoderBackend {
public:
    enum class Property {
        realTime,                     // bool
        profileLevel,                 // bool: true = the codec's main profile at an automatic level
        allowFrameReordering,         // bool
        maxKeyFrameInterval,          // integer, frames
        maxKeyFrameIntervalDuration,  // real, seconds
        expectedFrameRate,            // integer, frames per second
        averageBitRate,               // integer, bits per second
        maxFrameDelayCount,           // integer, frames
        maxAllowedFrameQP,            // integer
        dataRateLimits,               // DataRateLimit
        prioritizeSpeedOverQuality,   // bool
        quality,                      // real, 0...1
        quickAnalysis,                // bool: a faster analysis, for pictures soon replaced or refined
        leastAnalysis,                // bool: the fastest analysis, for pictures of which little changed
    };

    struct DataRateLimit {
        std::int64_t bytes = 0;
        double seconds = 1;
    };

    using Value = std::variant<bool, std::int64_t, double, DataRateLimit>;

    // The encoded access unit with what describes it.
    struct Sample {
        bool notSync = false;  // not a key frame
        int width = 0;
        int height = 0;
        int nalLengthSize = 4;
        // The parameter sets that go with this frame (NAL header kept, no prefix); none when they
        // cannot be read. Key frames carry theirs.
        std::optional<std::vector<Bytes>> parameterSets;
        Bytes data;  // every other NAL unit, each after its big-endian length
    };

    struct Output {
        int status = 0;        // 0, or one of the codes below
        bool dropped = false;  // the session dropped the frame (not an error)
        std::optional<Sample> sample;

        static Output error(int status) { return Output{status, false, std::nullopt}; }
        static Output droppedFrame() { return Output{0, true, std::nullopt}; }
        static Output of(Sample sample) { return Output{0, false, std::move(sample)}; }
    };

    using OutputHandler = std::function<void(Output)>;

    static constexpr int invalidSessionError = -12903;
    static constexpr int encodeError = -12902;
    static constexpr int pictureError = -12905;

    virtual ~EncoderBackend() = default;

    // Before prepare, anything the library takes at creation; afterwards only what it can change
    // while running (it applies from the next frame on). False: refused.
    virtual bool setProperty(Property property, const Value& value) = 0;
    // Opens the library encoder with the properties set so far. False: no session.
    virtual bool prepare() = 0;
    // Queues one picture; a status other than 0 means it was not taken and no output follows.
    virtual int encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                       OutputHandler handler) = 0;
    // Queues a picture that a newer one may overtake while it waits: a repeat sent again to refine
    // it, or a new picture that goes in behind another. A session that queues work asks `wanted`
    // when the picture's turn comes and answers it as dropped if no longer wanted, so the newer one
    // doesn't wait behind it.
    virtual int encodeIfWanted(PixelBuffer picture, std::int64_t ptsMicros, OutputHandler handler,
                               std::function<bool()> wanted) {
        (void)wanted;
        return encode(std::move(picture), ptsMicros, false, std::move(handler));
    }
    // As encode, for a caller that can wait one encode: a session that is idle may encode the
    // picture on the calling thread and answer before this returns, which saves waking its own.
    virtual int encodeHereIfIdle(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                                 OutputHandler handler) {
        return encode(std::move(picture), ptsMicros, forceKeyFrame, std::move(handler));
    }
    // After prepare: how many pictures the session works on at once. With more than one, a
    // picture handed over while the one before is still being encoded starts at once.
    virtual int picturesAtOnce() const { return 1; }
    // Waits until every queued picture is answered.
    virtual void completeFrames() = 0;
    // Accepts nothing more; later submissions answer invalidSessionError.
    virtual void invalidate() = 0;
};

// Makes a session for a size and codec; `lowLatency` asks for the library's lowest-latency rate
// control. None when the library cannot take that size.
using EncoderBackendFactory =
    std::function<std::unique_ptr<EncoderBackend>(Codec codec, int width, int height, bool lowLatency)>;

}  // namespace Pravio
