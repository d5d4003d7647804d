#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "host/EncoderBackend.h"
#include "host/EncoderWorker.h"
#include "host/I420Converter.h"

struct x265_encoder;
struct x265_param;

namespace Pravio {

// HEVC through libx265: zero-latency tuning (no frame delay, no B-frames, one output per input),
// IDR-only key frames, 4-byte length prefixes, ABR with a VBV peak limit. New rates and quantiser
// caps while running reopen the library encoder before the next frame, which then is an IDR with
// fresh parameter sets: cuts at once, raises at most once a second or with a due key frame.
// Presets by speed priority and quality: ultrafast, superfast, veryfast.
class X265Backend final : public EncoderBackend {
public:
    static std::unique_ptr<EncoderBackend> make(int width, int height, bool lowLatency);
    ~X265Backend() override;

    bool setProperty(Property property, const Value& value) override;
    bool prepare() override;
    int encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
               OutputHandler handler) override;
    void completeFrames() override;
    void invalidate() override;

    // The largest side it takes: HEVC's level tables end at 8192 × 4320 frames.
    static constexpr int maxSide = 8192;

    struct Settings;
    struct ParamFree {
        void operator()(x265_param* param) const;
    };

private:
    X265Backend(int width, int height, bool lowLatency);
    void encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                   const OutputHandler& handler);
    std::unique_ptr<x265_param, ParamFree> makeParam(const Settings& settings) const;
    // On the worker, before a frame: reopens the library encoder when the rates changed.
    void applyRateChange(std::int64_t ptsMicros, bool forceKeyFrame);

    static constexpr std::int64_t raiseSpacingMicros = 1000000;
    static constexpr std::int64_t notYet = std::numeric_limits<std::int64_t>::min();

    struct Closer {
        void operator()(x265_encoder* encoder) const;
    };

    const int width_;
    const int height_;
    const bool lowLatency_;
    std::unique_ptr<Settings> settings_;
    std::mutex runtimeMutex_;  // guards the rate fields of settings_ and runtimeDirty_ after prepare
    bool runtimeDirty_ = false;
    bool opened_ = false;  // set once by prepare, before any encode
    std::atomic<bool> invalid_{false};
    std::int64_t openedAtMicros_ = notYet;  // worker only: first frame of the current library encoder
    std::unique_ptr<x265_param, ParamFree> pictureParam_;  // what the encoder was opened with
    std::unique_ptr<x265_encoder, Closer> encoder_;        // touched only on the worker after prepare
    I420Converter converter_;
    EncoderWorker worker_;  // last: stops before anything it uses goes away
};

}  // namespace Pravio
