#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "host/EncoderBackend.h"
#include "host/EncoderWorker.h"
#include "host/I420Converter.h"

struct x264_t;

namespace Pravio {

// H.264 through libx264: zero-latency tuning (no frame delay, no B-frames, one output per input),
// IDR-only key frames, 4-byte length prefixes, ABR with VBV on from the start so later rate
// changes apply. The quantiser cap is refused: it could not be lifted while running. Presets by speed
// priority and quality: superfast, veryfast, faster.
class X264Backend final : public EncoderBackend {
public:
    static std::unique_ptr<EncoderBackend> make(int width, int height, bool lowLatency);
    ~X264Backend() override;

    bool setProperty(Property property, const Value& value) override;
    bool prepare() override;
    int encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
               OutputHandler handler) override;
    void completeFrames() override;
    void invalidate() override;

    // The largest side it takes: H.264's level tables end at 8192 × 4320 frames.
    static constexpr int maxSide = 8192;

    struct Settings;

private:
    X264Backend(int width, int height, bool lowLatency);
    void encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                   const OutputHandler& handler);

    struct Closer {
        void operator()(x264_t* encoder) const;
    };

    const int width_;
    const int height_;
    const bool lowLatency_;
    std::unique_ptr<Settings> settings_;
    std::mutex runtimeMutex_;  // guards the rate fields of settings_ and runtimeDirty_ after prepare
    bool runtimeDirty_ = false;
    std::atomic<bool> invalid_{false};
    std::unique_ptr<x264_t, Closer> encoder_;  // touched only on the worker after prepare
    I420Converter converter_;
    EncoderWorker worker_;  // last: stops before anything it uses goes away
};

}  // namespace Pravio
