/*
 * Turns length-prefixed H.264 or HEVC access units into 4:2:0 pictures through libavcodec.
 * configure must succeed before decode can give anything, and each new context then waits for a
 * key frame. decode rewrites a unit with start codes, sends it and shows each resulting frame to a
 * visitor as a view of the decoder's buffers; the overload that returns a Result is one such
 * visitor, which copies the planes. The context, frame and packet are reused between calls without
 * a lock, so calls on one decoder must not overlap.
 */
#include "viewing/VideoDecoder.h"

#include "shared/base/StreamColours.h"
#include "shared/base/UsableCores.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace Pravio {
namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void quietLibrary() {
    static std::once_flag once;
    // Broken input from a peer would otherwise fill standard error.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Adding 0.5 makes the truncating cast round to nearest, and the clamp keeps the cast in range:
// 254.7 becomes 255.2, then 255.
std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

}  // namespace

void VideoDecoder::ContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}

void VideoDecoder::FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

void VideoDecoder::PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

// Nothing checks x and y, so they must lie inside the picture. Chroma has half the size both ways:
// pixel (5, 3) takes its chroma from column 2, row 1.
std::array<std::uint8_t, 3> VideoDecoder::Picture::rgbAt(int x, int y) const {
    const double luma = planes[0][static_cast<std::size_t>(y * strides[0] + x)];
    const double cb = planes[1][static_cast<std::size_t>((y / 2) * strides[1] + x / 2)];
    const double cr = planes[2][static_cast<std::size_t>((y / 2) * strides[2] + x / 2)];
    if (fullRange) {
        return StreamColours::rgbOf(static_cast<std::uint8_t>(luma), static_cast<std::uint8_t>(cb),
                                    static_cast<std::uint8_t>(cr));
    }
    // Limited-range video puts black at 16 and white at 235. With neutral chroma of 128, luma 235
    // gives 1.164 * 219 = 254.9, which rounds to 255.
    const double c = 1.164 * (luma - 16);
    return {clampByte(c + 1.596 * (cr - 128)), clampByte(c - 0.392 * (cb - 128) - 0.813 * (cr - 128)),
            clampByte(c + 2.017 * (cb - 128))};
}

VideoDecoder::VideoDecoder() : frame_(av_frame_alloc()), packet_(av_packet_alloc()) {
    quietLibrary();
}

VideoDecoder::~VideoDecoder() = default;

// Until the next successful configure, decode answers failed rather than waiting, because there is
// no context.
void VideoDecoder::reset() {
    context_.reset();
    sawKeyframe_ = false;
}

int VideoDecoder::threadCount(int width, int height) {
    const auto pixels = static_cast<std::int64_t>(std::max(width, 1)) * std::max(height, 1);
    // One thread more than the full 250,000-pixel blocks, at most 8: 1280x720 has 921,600 pixels
    // and wants 3 + 1 = 4, while 1920x1080 comes to 9 and is cut to 8. The usable cores may lower
    // this further.
    const auto wanted = static_cast<int>(std::min<std::int64_t>(pixels / 250'000 + 1, 8));
    const int cores = std::clamp(usableCores(), 1, 8);
    return std::min(wanted, cores);
}

int VideoDecoder::threadCount(Codec codec, int width, int height) {
    const int threads = threadCount(width, height);
    return codec == Codec::hevc ? std::min(threads, mostWavefrontThreads) : threads;
}

int VideoDecoder::threads() const {
    return context_ ? context_->thread_count : 0;
}

bool VideoDecoder::configure(const VideoConfig& config) {
    // The signs are checked first, since two negative sizes would have a positive product.
    const bool sizeUsable = config.width > 0 && config.height > 0 &&
                            static_cast<std::int64_t>(config.width) * config.height <= maxPixels;
    if ((config.nalLengthSize != 1 && config.nalLengthSize != 2 && config.nalLengthSize != 4) ||
        !sizeUsable || config.parameterSets.empty()) {
        return false;
    }
    const AVCodec* codec =
        avcodec_find_decoder(config.codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) {
        return false;
    }
    // Built aside and moved into context_ only once it has opened, so a configuration that fails
    // leaves the previous decoder working.
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) {
        return false;
    }
    std::size_t size = 0;
    for (const auto& set : config.parameterSets) {
        size += sizeof startCode + set.size();
    }
    // The context owns this buffer and frees it, so it must come from libavutil's allocator. The
    // zeroed padding is there because libavcodec's readers may read past the data; extradata_size
    // leaves it out.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        return false;
    }
    context->extradata_size = static_cast<int>(size);
    std::uint8_t* out = context->extradata;
    // Parameter sets that begin with start codes make libavcodec expect start codes in the packets
    // too, which is why decode converts each frame. Sets of 20 and 8 bytes take 24 + 12 = 36
    // bytes.
    for (const auto& set : config.parameterSets) {
        std::memcpy(out, startCode, sizeof startCode);
        std::memcpy(out + sizeof startCode, set.data(), set.size());
        out += sizeof startCode + set.size();
    }
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slice threads split the work inside one picture; frame threads would hold pictures back by a
    // frame for each extra thread.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = threadCount(config.codec, config.width, config.height);
    // The size checked above is only what the configuration claims; this limits the size the
    // bitstream itself gives.
    context->max_pixels = maxPixels;
    // Makes libavcodec report detected damage as an error, so that it comes out of decode as
    // failed.
    context->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return false;
    }
    context_ = std::move(context);
    nalLengthSize_ = config.nalLengthSize;
    sawKeyframe_ = false;
    return true;
}

VideoDecoder::Result VideoDecoder::decode(ByteView frame, bool keyframe) {
    Result result;
    result.outcome = decode(frame, keyframe, [&](const PlaneView& view) {
        Picture picture;
        picture.width = view.width;
        picture.height = view.height;
        picture.fullRange = view.fullRange;
        for (std::size_t plane = 0; plane < 3; ++plane) {
            // Rounded up, so an odd height keeps its last chroma row: 1081 lines have 541.
            const int rows = plane == 0 ? view.height : (view.height + 1) / 2;
            picture.strides[plane] = view.strides[plane];
            picture.planes[plane].assign(
                view.planes[plane],
                view.planes[plane] + static_cast<std::ptrdiff_t>(view.strides[plane]) * rows);
        }
        result.picture = std::move(picture);
    });
    // The visitor may have stored a picture before a later frame in the same call failed; that
    // picture is not handed out.
    if (result.outcome != Outcome::picture) {
        result.picture.reset();
    }
    return result;
}

VideoDecoder::Outcome VideoDecoder::decode(ByteView frame, bool keyframe,
                                           const std::function<void(const PlaneView&)>& visit) {
    if (!context_) {
        return Outcome::failed;
    }
    if (!keyframe && !sawKeyframe_) {
        return Outcome::waiting;
    }
    // Length-prefixed units to start-code units; a length that runs past the end breaks the frame.
    Bytes annexB;
    annexB.reserve(frame.size() + 64);
    std::size_t at = 0;
    while (at < frame.size()) {
        if (frame.size() - at < static_cast<std::size_t>(nalLengthSize_)) {
            return Outcome::failed;
        }
        std::size_t length = 0;
        // The prefix is big-endian: the two bytes 1 and 2 give 1 * 256 + 2 = 258.
        for (int i = 0; i < nalLengthSize_; ++i) {
            length = (length << 8) | frame[at + static_cast<std::size_t>(i)];
        }
        at += static_cast<std::size_t>(nalLengthSize_);
        // Compared with the bytes left, not as at + length, so a huge length can't wrap around.
        if (length == 0 || length > frame.size() - at) {
            return Outcome::failed;
        }
        annexB.insert(annexB.end(), std::begin(startCode), std::end(startCode));
        annexB.insert(annexB.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                      frame.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (annexB.empty()) {
        return Outcome::failed;
    }
    annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // Also clears the flags, so the key mark of an earlier packet doesn't carry over.
    av_packet_unref(packet_.get());
    packet_->data = annexB.data();
    packet_->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (keyframe) {
        packet_->flags |= AV_PKT_FLAG_KEY;
    }
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // The packet only borrowed annexB. libavcodec copies data that has no reference count when it
    // is sent, so the pointer is dropped before annexB is freed.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        return Outcome::failed;
    }
    // Set only after the decoder took the packet, so a refused first key frame keeps later frames
    // waiting.
    if (keyframe) {
        sawKeyframe_ = true;
    }
    Outcome outcome = Outcome::waiting;
    // Takes out every finished frame, since a decoder with undrained output may refuse the next
    // packet, which counts as failed above. The visitor may run several times or not at all.
    for (;;) {
        const int received = avcodec_receive_frame(context_.get(), frame_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            break;
        }
        if (received < 0) {
            return Outcome::failed;
        }
        const AVFrame& decoded = *frame_;
        // Only 8-bit 4:2:0 goes on, because the plane copy and rgbAt rely on one-byte samples and
        // half-size chroma.
        if (decoded.format != AV_PIX_FMT_YUV420P && decoded.format != AV_PIX_FMT_YUVJ420P) {
            av_frame_unref(frame_.get());
            return Outcome::failed;
        }
        PlaneView view;
        view.width = decoded.width;
        view.height = decoded.height;
        view.fullRange = decoded.color_range == AVCOL_RANGE_JPEG || decoded.format == AV_PIX_FMT_YUVJ420P;
        for (std::size_t plane = 0; plane < 3; ++plane) {
            view.planes[plane] = decoded.data[plane];
            view.strides[plane] = decoded.linesize[plane];
        }
        // A reference of its own to the picture's buffers, not a copy of them.
        if (AVFrame* held = av_frame_clone(frame_.get())) {
            view.owner = std::shared_ptr<const void>(held, [](const void* frame) {
                AVFrame* owned = static_cast<AVFrame*>(const_cast<void*>(frame));
                av_frame_free(&owned);
            });
        }
        visit(view);
        av_frame_unref(frame_.get());
        outcome = Outcome::picture;
    }
    return outcome;
}

}  // namespace Pravio
