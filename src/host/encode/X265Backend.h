#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/encode/FrameQuantiser.h"
#include "host/encode/LibraryEncoderBackend.h"

struct x265_encoder;
struct x265_param;
struct x265_nal;
struct x265_picture;

namespace Pravio {

// HEVC through libx265: zero-latency tuning (no lookahead, no B-frames), two pictures at once where
// there are threads for them (each brought out once no newer picture waits),
// IDR-only key frames, 4-byte length prefixes. As with x264, the library runs at a constant
// quantiser that each frame sets (FrameQuantiser keeps the rates and the cap), so new rates apply
// from the next frame on, without a key frame, and a still picture is refined to what the rate
// allows within its few refinements. A refinement that could come out no finer than the frame it
// refines is not encoded: x265 analyses every block of every frame, unchanged or not.
// Presets by speed priority and quality: ultrafast, superfast, veryfast, without psycho-visual
// rate-distortion; every picture but those in quick succession is analysed as one that stays, and
// those in quick succession with the fastest motion search. Its worker threads fit the cores the
// process may use.
class X265Backend final : public LibraryEncoderBackend {
public:
    // A `companion` works for an encoder that has a session of this library already and never
    // encodes at the same time as it: it takes that session's share of threads and isn't counted
    // among the live encoders.
    static std::unique_ptr<EncoderBackend> make(int width, int height, bool lowLatency,
                                                bool companion = false);
    ~X265Backend() override;

    // The largest side it takes: HEVC's level tables end at 8192 × 4320 frames.
    static constexpr int maxSide = 8192;

    // Worker threads for an encoder that opens while `streams` x265 encoders (itself included)
    // share `cores`. The library's own choice is one per core of the machine, whatever the
    // process may use: on two cores of fifteen it ran fifteen threads that took turns. A lone
    // encoder takes every core up to `mostThreads`, each further one an even share, never less
    // than one. Fewer than the cores there are costs a lone stream in motion time (bench_glass
    // hevc on fifteen idle cores: six threads 29.6 shown/s at a median 94 ms, fifteen 30.6 at 57).
    static int poolThreads(int cores, int streams);
    static constexpr int mostThreads = 16;
    // Pictures the library works on at once for an encoder with this many worker threads. With
    // two, a picture's analysis starts while the one before is still being coded, and it comes out
    // of the next call or a flush: on the glass bench's motion with fifteen threads, 1.9 times the
    // pictures a second for the same lag from arrival to output. With fewer than four threads
    // the rows of one picture keep them busy.
    static int framesInFlight(int threads) { return threads >= 4 ? 2 : 1; }
    // x265 encoders alive in this process, this one included once made.
    static int liveEncoders();

    struct ParamFree {
        void operator()(x265_param* param) const;
    };

private:
    X265Backend(int width, int height, bool lowLatency, bool companion);

    const bool counted_;

    bool takesBeforeOpen(Property property) const override;
    bool takesWhileRunning(Property property) const override;
    bool open(const EncoderSettings& settings) override;
    // Takes the new rates and cap as the per-frame quantiser's limits.
    bool applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                            bool forceKeyFrame) override;
    std::vector<Output> encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros, bool forceKeyFrame,
                                   bool repeat) override;
    Output flushOne() override;
    int held() const override { return static_cast<int>(inside_.size()); }
    int picturesAtOnce() const override { return atOnce_; }
    // Every picture the library holds, out, in order.
    void flushAll(std::vector<Output>& outputs);
    // What a call of the library that put out a frame (or failed) gave, for the oldest picture it
    // held.
    Output collect(int frames, x265_nal* nals, std::uint32_t count, const x265_picture& out);
    std::unique_ptr<x265_param, ParamFree> makeParam(const EncoderSettings& settings) const;
    // Has the library analyse the next frames as pictures that stay (rate-distortion quantisation,
    // modes chosen by rate and distortion where they merge or skip) or as pictures in motion (the
    // preset's own analysis).
    void useStillAnalysis(bool still);
    // What a frame of this size comes to with every block skipped.
    std::size_t skippedFrameBytes() const;

    // A picture the library holds, and how it was coded, for the quantiser to learn from.
    struct Inside {
        FrameQuantiser::Kind kind;
        double share = 1;
        int qp = 0;
        bool still = false;
    };

    struct Closer {
        void operator()(x265_encoder* encoder) const;
    };

    std::string poolText_;                                 // its thread count, as the library reads it
    std::unique_ptr<x265_param, ParamFree> pictureParam_;  // what the encoder was opened with
    std::unique_ptr<x265_encoder, Closer> encoder_;        // touched only on the worker after prepare
    // Worker only: the picture the library encoded last, which its next frame refers to, and each
    // frame's quantiser; when the last frame came and the analysis the library runs with.
    PixelBuffer previous_;
    std::optional<FrameQuantiser> quantiser_;
    std::optional<std::int64_t> lastFrameAt_;  // presentation time, microseconds
    int motionRdLevel_ = 2;                    // the preset's choice of modes, which pictures in motion keep
    bool still_ = false;                       // the library analyses frames as pictures that stay
    bool lastStill_ = false;                   // the last frame coded was analysed so
    std::deque<Inside> inside_;                // oldest first
    int atOnce_ = 1;                           // set once in open
};

}  // namespace Pravio
