#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/encode/FrameQuantiser.h"
#include "host/encode/LibraryEncoderBackend.h"

struct x264_t;
struct x264_param_t;

namespace Pravio {

// H.264 through libx264: zero-latency tuning (no frame delay, no B-frames, one output per input),
// IDR-only key frames, 4-byte length prefixes. The library runs at a constant quantiser that each
// frame sets (FrameQuantiser keeps the rates and the cap), so a small change costs what it covers.
// Presets by speed priority and quality: superfast, veryfast, faster.
class X264Backend final : public LibraryEncoderBackend {
public:
    // A `companion` works for an encoder that has a session of this library already and never
    // encodes at the same time as it: it takes that session's share of threads and isn't counted
    // among the live encoders.
    static std::unique_ptr<EncoderBackend> make(int width, int height, bool lowLatency,
                                                bool companion = false);
    ~X264Backend() override;

    // The largest side it takes: H.264's level tables end at 8192 × 4320 frames.
    static constexpr int maxSide = 8192;

    // Slice threads for an encoder that opens while `streams` encoders (itself included) share
    // `cores`. Past four threads a 1080p frame gets slower, not faster (measured by bench_encoder:
    // 11.6 ms with 1, 6.6 with 4, 6.9 with 6, 13-15 with one per core on 15 cores). A lone encoder
    // takes up to four, the second of a pair two, and every further one a single thread: side by
    // side, a core spent on one encoder's slices is taken from the other encoders and from
    // capture. Never more than a fair share of the cores.
    static int threadCount(int cores, int streams);
    static constexpr int mostThreads = 4;
    // x264 encoders alive in this process, this one included once made.
    static int liveEncoders();
    // Takes the motion search, partitions and loop filter of `preset`: what sets the presets'
    // speeds apart, and what the library can change while it runs.
    static void useAnalysisOf(x264_param_t& param, const char* preset);
    // The analysis the settings ask for: the quality's own, the quick one (its preset's, without
    // the loop filter and the intra partitions of predicted frames) or the fastest.
    static void useAnalysisFor(x264_param_t& param, const EncoderSettings& settings);

private:
    X264Backend(int width, int height, bool lowLatency, bool companion);

    const bool counted_;

    bool takesBeforeOpen(Property property) const override;
    bool takesWhileRunning(Property property) const override;
    bool open(const EncoderSettings& settings) override;
    bool applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                            bool forceKeyFrame) override;
    std::vector<Output> encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros, bool forceKeyFrame,
                                   bool repeat) override;

    struct Closer {
        void operator()(x264_t* encoder) const;
    };

    std::unique_ptr<x264_t, Closer> encoder_;  // touched only on the worker after prepare
    // Worker only: the picture the library encoded last, which its next frame refers to; what it
    // is told of the next one's blocks, which it reads while encoding; and each frame's quantiser.
    PixelBuffer previous_;
    std::vector<std::uint8_t> unchanged_;
    std::optional<FrameQuantiser> quantiser_;
};

}  // namespace Pravio
