#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "host/encode/LibraryEncoderBackend.h"

struct x265_encoder;
struct x265_param;

namespace Pravio {

// HEVC through libx265: zero-latency tuning (no frame delay, no B-frames, one output per input),
// IDR-only key frames, 4-byte length prefixes, ABR with a VBV peak limit. New rates and quantiser
// caps while running reopen the library encoder before the next frame, which then is an IDR with
// fresh parameter sets: cuts at once, raises at most once a second or with a due key frame.
// Presets by speed priority and quality: ultrafast, superfast, veryfast.
class X265Backend final : public LibraryEncoderBackend {
public:
    static std::unique_ptr<EncoderBackend> make(int width, int height, bool lowLatency);
    ~X265Backend() override;

    // The largest side it takes: HEVC's level tables end at 8192 × 4320 frames.
    static constexpr int maxSide = 8192;

    struct ParamFree {
        void operator()(x265_param* param) const;
    };

private:
    X265Backend(int width, int height, bool lowLatency);

    bool takesBeforeOpen(Property property) const override;
    bool takesWhileRunning(Property property) const override;
    bool open(const EncoderSettings& settings) override;
    // Reopens the library encoder with the new rates.
    bool applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                            bool forceKeyFrame) override;
    Output encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros, bool forceKeyFrame) override;
    std::unique_ptr<x265_param, ParamFree> makeParam(const EncoderSettings& settings) const;

    static constexpr std::int64_t raiseSpacingMicros = 1000000;
    static constexpr std::int64_t notYet = std::numeric_limits<std::int64_t>::min();

    struct Closer {
        void operator()(x265_encoder* encoder) const;
    };

    std::int64_t openedAtMicros_ = notYet;  // worker only: first frame of the current library encoder
    std::unique_ptr<x265_param, ParamFree> pictureParam_;  // what the encoder was opened with
    std::unique_ptr<x265_encoder, Closer> encoder_;        // touched only on the worker after prepare
};

}  // namespace Pravio
