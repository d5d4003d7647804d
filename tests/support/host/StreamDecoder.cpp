/*
 * Turns a stream's video messages into pictures whose colours a test can sample. A configuration
 * message is only remembered; its parameter sets go in front of the next key frames. Each frame's
 * length-prefixed units are rewritten with start codes, sent to libavcodec as one packet, and the
 * planes that come out are copied into a DecodedPicture. That picture owns its pixels, so it stays
 * valid after the decoder moves on or is destroyed.
 */
#include "support/host/StreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/BigEndian.h"
#include "shared/base/StreamColours.h"
#include "shared/wire/MessageType.h"
#include "shared/wire/VideoConfig.h"

namespace Pravio::Testing {
namespace {

// Full-range samples go to StreamColours; the rest use the limited-range formula, where luma 16 is
// black and 235 is white. With y = 235 and u = v = 128, c is 1.164 * 219 = 254.9, and each channel
// rounds to 255.
std::uint32_t rgb(int y, int u, int v, bool fullRange) {
    if (fullRange) {
        const auto rgb = StreamColours::rgbOf(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                              static_cast<std::uint8_t>(v));
        return (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
    }
    const double c = 1.164 * (y - 16);
    const auto channel = [](double value) {
        // Clamping comes before the cast because converting a negative double to an unsigned type
        // is undefined. The top value, 255.5, still truncates to 255.
        return static_cast<std::uint32_t>(std::clamp(value, 0.0, 255.0) + 0.5);
    };
    const auto r = channel(c + 1.596 * (v - 128));
    const auto g = channel(c - 0.813 * (v - 128) - 0.391 * (u - 128));
    const auto b = channel(c + 2.018 * (u - 128));
    return (r << 16) | (g << 8) | b;
}

}  // namespace

// Takes fractions of the width and height, so 0.5, 0.5 is the middle and 1.0 is clamped to the
// last pixel. The picture must hold at least one pixel. Each chroma sample covers a 2 by 2 block:
// at width 5 a chroma row has 3 samples, and column 4 reads sample 2.
std::uint32_t DecodedPicture::at(double fx, double fy) const {
    const int x = std::clamp(static_cast<int>(fx * width), 0, width - 1);
    const int yy = std::clamp(static_cast<int>(fy * height), 0, height - 1);
    const int cw = (width + 1) / 2;
    return rgb(y[static_cast<std::size_t>(yy) * width + x], u[static_cast<std::size_t>(yy / 2) * cw + x / 2],
               v[static_cast<std::size_t>(yy / 2) * cw + x / 2], fullRange);
}

// Holds raw libavcodec pointers with no destructor of its own; StreamDecoder's destructor frees
// them. The configuration stays empty until the first videoConfig message and is then kept until
// another replaces it.
struct StreamDecoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::optional<VideoConfig> config;
};

StreamDecoder::StreamDecoder(Codec codec) : state_(std::make_unique<State>()) {
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    state_->context = avcodec_alloc_context3(decoder);
    state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would hold pictures back by one for each extra thread; with a single thread
    // a frame's picture can come out of the same feed call.
    state_->context->thread_count = 1;
    avcodec_open2(state_->context, decoder, nullptr);
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
}

StreamDecoder::~StreamDecoder() {
    av_packet_free(&state_->packet);
    av_frame_free(&state_->frame);
    avcodec_free_context(&state_->context);
}

std::optional<DecodedPicture> StreamDecoder::feed(const Received& message) {
    if (message.header.rawType == code(MessageType::videoConfig)) {
        state_->config = VideoConfig::decode(message.body);
        return std::nullopt;
    }
    if (message.header.rawType != code(MessageType::videoFrame)) {
        return std::nullopt;
    }
    Bytes stream;
    const Bytes startCode = {0, 0, 0, 1};
    // The sets travel in the same packet, ahead of the key frame's own units, because the decoder
    // needs them before it can read the frame.
    if (message.header.isKeyframe() && state_->config) {
        for (const Bytes& set : state_->config->parameterSets) {
            stream.insert(stream.end(), startCode.begin(), startCode.end());
            stream.insert(stream.end(), set.begin(), set.end());
        }
    }
    const Bytes& body = message.body;
    // Each unit is a 4-byte big-endian length and then that many bytes. A body of 00 00 00 02 AA
    // BB becomes 00 00 00 01 AA BB and leaves `at` at 6, which ends the loop.
    for (std::size_t at = 0; at + 4 <= body.size();) {
        const std::size_t length = (std::size_t(body[at]) << 24) | (std::size_t(body[at + 1]) << 16) |
                                   (std::size_t(body[at + 2]) << 8) | std::size_t(body[at + 3]);
        at += 4;
        // The loop condition keeps `at` within the body, so the subtraction can't wrap. A unit
        // longer than what is left ends the loop, and the units before it are still decoded.
        if (length > body.size() - at) {
            break;
        }
        stream.insert(stream.end(), startCode.begin(), startCode.end());
        stream.insert(stream.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                      body.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // The packet is allocated by libavcodec, not pointed at `stream`, because decoders need
    // padding after the data, which av_new_packet adds.
    if (av_new_packet(state_->packet, static_cast<int>(stream.size())) != 0) {
        return std::nullopt;
    }
    std::memcpy(state_->packet->data, stream.data(), stream.size());
    const int sent = avcodec_send_packet(state_->context, state_->packet);
    av_packet_unref(state_->packet);
    if (sent != 0) {
        return std::nullopt;
    }
    std::optional<DecodedPicture> picture;
    // Drains the decoder until it has nothing more to give; if several pictures come out, the last
    // one is returned.
    while (avcodec_receive_frame(state_->context, state_->frame) == 0) {
        const AVFrame& f = *state_->frame;
        DecodedPicture decoded;
        decoded.width = f.width;
        decoded.height = f.height;
        // The YUVJ420P format itself means full range, even where the frame's colour range is left
        // unset.
        decoded.fullRange = f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P;
        const int cw = (f.width + 1) / 2;
        const int ch = (f.height + 1) / 2;
        decoded.y.resize(static_cast<std::size_t>(f.width) * f.height);
        decoded.u.resize(static_cast<std::size_t>(cw) * ch);
        decoded.v.resize(static_cast<std::size_t>(cw) * ch);
        for (int row = 0; row < f.height; ++row) {
            // Rows are copied one by one because linesize can be larger than the visible width;
            // the copies are packed without that padding, as at() expects.
            std::memcpy(&decoded.y[static_cast<std::size_t>(row) * f.width], f.data[0] + row * f.linesize[0],
                        static_cast<std::size_t>(f.width));
        }
        for (int row = 0; row < ch; ++row) {
            std::memcpy(&decoded.u[static_cast<std::size_t>(row) * cw], f.data[1] + row * f.linesize[1],
                        static_cast<std::size_t>(cw));
            std::memcpy(&decoded.v[static_cast<std::size_t>(row) * cw], f.data[2] + row * f.linesize[2],
                        static_cast<std::size_t>(cw));
        }
        // Must follow the planes, the size and fullRange, since at() reads them all.
        decoded.centre = decoded.at(0.5, 0.5);
        picture = std::move(decoded);
        av_frame_unref(state_->frame);
    }
    return picture;
}

// Compares red, green and blue separately and ignores the top byte. At tolerance 24, 0x102030 and
// 0x282030 match, as red differs by exactly 24; 0x292030 would not.
bool closeColours(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace Pravio::Testing
