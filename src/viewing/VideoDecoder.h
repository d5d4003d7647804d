#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/wire/Codec.h"
#include "shared/wire/VideoConfig.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Pravio {

// Decodes one stream's H.264 or HEVC video with libavcodec: the parameter sets of a configuration
// become Annex-B extradata, each frame's length-prefixed NAL units become start-code units. The
// input is untrusted: sizes are bounded, lengths checked, and a configuration or frame the decoder
// refuses is reported, never thrown. One thread at a time.
class VideoDecoder {
public:
    // A decoded picture in planar 4:2:0, each plane copied out of the decoder.
    struct Picture {
        int width = 0;
        int height = 0;
        std::array<std::vector<std::uint8_t>, 3> planes;
        std::array<int, 3> strides{};
        bool fullRange = false;

        // The colour at a pixel, converted from BT.601 of the picture's range.
        std::array<std::uint8_t, 3> rgbAt(int x, int y) const;
    };

    // A decoded picture in place, valid during the call that hands it over, and for as long as
    // `owner` is held beyond it: the decoder never writes a picture it has handed over again, so a
    // holder can compare the next picture with it instead of keeping a copy.
    struct PlaneView {
        int width = 0;
        int height = 0;
        std::array<const std::uint8_t*, 3> planes{};
        std::array<int, 3> strides{};
        std::shared_ptr<const void> owner;
        // As the stream says: full range (what this program's hosts send), else limited.
        bool fullRange = false;
    };

    enum class Outcome { picture, waiting, failed };

    struct Result {
        Outcome outcome = Outcome::waiting;
        std::optional<Picture> picture;
    };

    // Pictures larger than this many pixels are refused.
    static constexpr std::int64_t maxPixels = 8192LL * 8192LL;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // False when the configuration can't be used: a NAL length size other than 1, 2 or 4, a size
    // out of bounds, no parameter sets, or sets the decoder refuses. A refused configuration leaves
    // the running decoder as it was; an accepted one replaces it.
    bool configure(const VideoConfig& config);
    bool isConfigured() const { return context_ != nullptr; }
    // waiting: the decoder wants more input, or a frame came before the first key frame (whoever
    // feeds the decoder decides whether that is trouble); failed: the frame is broken or comes
    // without a usable configuration.
    Result decode(ByteView frame, bool keyframe);
    // The same, without copying: each decoded picture is handed to `visit` while it is valid.
    Outcome decode(ByteView frame, bool keyframe, const std::function<void(const PlaneView&)>& visit);
    void reset();

    // Slice threads only: frame threads would hold back one picture per thread. One for every
    // quarter million pixels (a 1080p picture's eighth) up to the cores there are, at most 8: a
    // small picture gains nothing from threads that wait for each other.
    static int threadCount(int width, int height);
    // The same for a stream of `codec`: HEVC's threads decode its wavefront rows, each a row
    // behind the one above, and take at most `mostWavefrontThreads`.
    static int threadCount(Codec codec, int width, int height);
    // A wavefront row waits for the row above it at every block: past six threads one that lost
    // its core holds up every row below it. At 2048 × 1152 on fifteen cores beside other work,
    // six threads decoded a motion frame in 6.2-7.5 ms, eight in 6.5-16, twelve in 13, one in 17.
    static constexpr int mostWavefrontThreads = 6;

    // The threads the running decoder decodes with; 0 when none is configured.
    int threads() const;

private:
    struct ContextDeleter {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* frame) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* packet) const;
    };

    std::unique_ptr<AVCodecContext, ContextDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    int nalLengthSize_ = 4;
    bool sawKeyframe_ = false;
};

}  // namespace Pravio
