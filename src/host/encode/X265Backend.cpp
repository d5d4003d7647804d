#include "host/encode/X265Backend.h"

#include <x265.h>

#include <cstdint>
#include <vector>

#include "host/encode/AccessUnitPackager.h"

namespace Pravio {

namespace {

constexpr EncoderSettings::Presets presets{.least = "ultrafast", .normal = "superfast", .more = "veryfast"};

using ParamHandle = std::unique_ptr<x265_param, X265Backend::ParamFree>;

struct PictureFree {
    void operator()(x265_picture* picture) const { x265_picture_free(picture); }
};

}  // namespace

void X265Backend::ParamFree::operator()(x265_param* param) const {
    x265_param_free(param);
}

void X265Backend::Closer::operator()(x265_encoder* encoder) const {
    x265_encoder_close(encoder);
}

std::unique_ptr<EncoderBackend> X265Backend::make(int width, int height, bool lowLatency) {
    if (!takesSize(width, height, maxSide)) {
        return nullptr;
    }
    return std::unique_ptr<EncoderBackend>(new X265Backend(width, height, lowLatency));
}

X265Backend::X265Backend(int width, int height, bool lowLatency)
    : LibraryEncoderBackend(width, height, lowLatency, "pravio.x265") {}

X265Backend::~X265Backend() {
    stopWorker();
}

bool X265Backend::takesBeforeOpen(Property) const {
    return true;
}

bool X265Backend::takesWhileRunning(Property property) const {
    // Only the rates and the quantiser cap: the next frame reopens the library encoder with them.
    return property == Property::averageBitRate || property == Property::dataRateLimits ||
           property == Property::maxAllowedFrameQP;
}

std::unique_ptr<x265_param, X265Backend::ParamFree> X265Backend::makeParam(const EncoderSettings& s) const {
    ParamHandle param(x265_param_alloc());
    if (!param || x265_param_default_preset(param.get(), s.preset(presets),
                                            s.zeroDelay(lowLatency_) ? "zerolatency" : nullptr) < 0) {
        return nullptr;
    }
    x265_param& p = *param;
    p.logLevel = X265_LOG_ERROR;
    p.sourceWidth = width_;
    p.sourceHeight = height_;
    p.internalCsp = X265_CSP_I420;
    p.internalBitDepth = 8;
    p.fpsNum = static_cast<std::uint32_t>(s.fps);
    p.fpsDenom = 1;
    p.vui.matrixCoeffs = 6;  // BT.601, what libyuv's BGRA conversion uses
    if (!s.allowFrameReordering) {
        p.bframes = 0;
    }
    p.keyframeMax = s.keyFrameInterval();
    p.scenecutThreshold = 0;
    p.bOpenGOP = 0;
    p.rc.rateControlMode = X265_RC_ABR;
    p.rc.bitrate = s.averageKilobits();
    // Without a peak limit a busy picture could take a whole second's worth of bits.
    const EncoderSettings::Vbv vbv = s.openingVbv();
    p.rc.vbvMaxBitrate = vbv.maxKilobits;
    p.rc.vbvBufferSize = vbv.bufferKilobits;
    if (s.maxQP > 0) {
        p.rc.qpMax = static_cast<int>(s.maxQP);
    }
    p.bAnnexB = 0;
    p.bRepeatHeaders = 1;
    p.bEnableAccessUnitDelimiters = 0;
    if (x265_param_apply_profile(param.get(), "main") < 0) {
        return nullptr;
    }
    return param;
}

bool X265Backend::open(const EncoderSettings& settings) {
    ParamHandle param = makeParam(settings);
    if (!param) {
        return false;
    }
    encoder_.reset(x265_encoder_open(param.get()));
    pictureParam_ = std::move(param);
    return encoder_ != nullptr;
}

bool X265Backend::applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                                     bool forceKeyFrame) {
    ParamHandle param = makeParam(settings);
    if (!param) {
        return true;  // nothing this change could open with
    }
    const auto& was = pictureParam_->rc;
    const bool cut = param->rc.bitrate < was.bitrate || param->rc.vbvMaxBitrate < was.vbvMaxBitrate;
    // A cut applies at once, since the link is already behind. A raise can wait: each reopening
    // costs a key frame, so while the rate climbs back raises are gathered for a second, or until
    // a key frame is due anyway. Before the first frame the current encoder counts as just opened.
    const std::int64_t openFor = openedAtMicros_ == notYet ? 0 : ptsMicros - openedAtMicros_;
    if (!cut && !forceKeyFrame && openFor < raiseSpacingMicros) {
        return false;
    }
    // x265_encoder_reconfig is no way to follow: it refuses VBV limits that move the stream to
    // another level, and even the rates it takes (with the level held) leave the frames at their
    // old size for seconds. A fresh encoder keeps to the new rates from its first frame, an IDR
    // that carries the new parameter sets.
    std::unique_ptr<x265_encoder, Closer> fresh(x265_encoder_open(param.get()));
    if (!fresh) {
        return true;  // keep encoding at the old rate rather than not at all
    }
    encoder_ = std::move(fresh);
    pictureParam_ = std::move(param);
    openedAtMicros_ = ptsMicros;
    return true;
}

EncoderBackend::Output X265Backend::encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros,
                                               bool forceKeyFrame) {
    if (openedAtMicros_ == notYet) {
        openedAtMicros_ = ptsMicros;
    }
    std::unique_ptr<x265_picture, PictureFree> in(x265_picture_alloc());
    x265_picture_init(pictureParam_.get(), in.get());
    in->colorSpace = X265_CSP_I420;
    in->bitDepth = 8;
    for (int i = 0; i < 3; ++i) {
        in->planes[i] = i420.plane(i);
        in->stride[i] = i420.stride(i);
    }
    in->pts = ptsMicros;
    in->sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const int frames = x265_encoder_encode(encoder_.get(), &nals, &count, in.get(), nullptr);
    if (frames < 0) {
        return Output::error(encodeError);
    }
    if (frames == 0 || count == 0) {
        return Output::droppedFrame();
    }
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        units.push_back({static_cast<int>(nals[i].type), ByteView(nals[i].payload, nals[i].sizeBytes)});
    }
    return Output::of(AccessUnitPackager(Codec::hevc, width_, height_).package(units));
}

}  // namespace Pravio
