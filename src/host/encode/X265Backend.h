#pragma once

#include <cstdint>
#include <memory>

#include "host/encode/LibraryEncoderBackend.h"

struct x265_encoder;
struct x265_param;

namespace Pravio {

// HEVC through libx265: zero-latency tuning (no frame delay, no B-frames, one output per input),
// no quantiser cap (it would pin a cut),
// IDR-only key frames, 4-byte length prefixes, ABR with a VBV peak limit. A rate below the one it
// opened with is followed by a quantiser of our own per frame, from the next frame on and without
// a key frame; back at the opening rate the library's rate control takes over again.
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
    // Takes the new rate as the target of the per-frame quantiser.
    bool applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                            bool forceKeyFrame) override;
    Output encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros, bool forceKeyFrame,
                      bool repeat) override;
    std::unique_ptr<x265_param, ParamFree> makeParam(const EncoderSettings& settings) const;

    // The quantiser for the next frame while a cut is in force, 0 while the library chooses.
    int forcedQP() const;
    void learn(std::size_t bytes, double qp, bool key);

    struct Closer {
        void operator()(x265_encoder* encoder) const;
    };

    // Worker only. x265_encoder_reconfig takes new rates but the frames keep their old size for
    // seconds, and reopening costs a key frame for every change; so a cut is met by choosing each
    // frame's quantiser from how large the last frames came out at theirs.
    int openingKilobits_ = 0;
    double targetBytes_ = 0;  // per frame; 0: no cut in force
    double complexity_ = 0;   // bytes a P-frame would take at quantiser 0, on the model bytes ∝ 2^(-qp/6)
    double libraryQP_ = 0;    // the library's own last choice, the floor of every forced one
    int fps_ = 30;
    std::unique_ptr<x265_param, ParamFree> pictureParam_;  // what the encoder was opened with
    std::unique_ptr<x265_encoder, Closer> encoder_;        // touched only on the worker after prepare
};

}  // namespace Pravio
