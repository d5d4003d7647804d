#include "host/encode/X265Backend.h"

#include <x265.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/encode/AccessUnitPackager.h"
#include "shared/base/StreamColours.h"

namespace Pravio {

namespace {

constexpr EncoderSettings::Presets presets{
    .least = "ultrafast", .normal = "superfast", .more = "veryfast", .fastest = "ultrafast"};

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

bool X265Backend::takesBeforeOpen(Property property) const {
    // The library clips every quantiser, ours per frame too, to a cap it can't lift while
    // running; a cap that stays would keep a cut from shrinking busy pictures.
    return property != Property::maxAllowedFrameQP;
}

bool X265Backend::takesWhileRunning(Property property) const {
    return property == Property::averageBitRate || property == Property::dataRateLimits;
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
    // What the capture's conversion made of the screen's colours, so decoders convert them back alike.
    p.vui.bEnableVideoSignalTypePresentFlag = 1;
    p.vui.bEnableVideoFullRangeFlag = StreamColours::fullRange ? 1 : 0;
    p.vui.bEnableColorDescriptionPresentFlag = 1;
    p.vui.colorPrimaries = StreamColours::colourPrimaries;
    p.vui.transferCharacteristics = StreamColours::transferCharacteristics;
    p.vui.matrixCoeffs = StreamColours::matrixCoefficients;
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
    openingKilobits_ = param->rc.bitrate;
    fps_ = static_cast<int>(std::max<std::int64_t>(1, settings.fps));
    pictureParam_ = std::move(param);
    return encoder_ != nullptr;
}

bool X265Backend::applyRunningChange(const EncoderSettings& settings, std::int64_t, bool) {
    const int kilobits = settings.averageKilobits();
    targetBytes_ = kilobits < openingKilobits_ ? kilobits * 1000.0 / 8 / fps_ : 0;
    return true;
}

int X265Backend::forcedQP() const {
    if (targetBytes_ <= 0 || complexity_ <= 0) {
        return 0;
    }
    const double qp = 6 * std::log2(complexity_ / targetBytes_);
    // Never finer than the library chose at the full rate: a cut must not raise the quality.
    return static_cast<int>(std::clamp(std::ceil(qp), std::max(1.0, std::round(libraryQP_)), 51.0));
}

void X265Backend::learn(std::size_t bytes, double qp, bool key) {
    if (key || bytes == 0 || qp <= 0) {
        return;  // a key frame's size says little about the P-frames that follow it
    }
    const double sample = static_cast<double>(bytes) * std::exp2(qp / 6);
    // Quick to follow a busier picture, a little slower to trust a quieter one.
    const double weight = complexity_ <= 0 || sample > complexity_ ? 0.7 : 0.4;
    complexity_ = complexity_ <= 0 ? sample : complexity_ + weight * (sample - complexity_);
}

EncoderBackend::Output X265Backend::encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros,
                                               bool forceKeyFrame, bool) {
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
    const int forced = forcedQP();
    in->forceqp = forced > 0 ? forced + 1 : 0;  // the library reads qp + 1, 0 for its own choice
    std::unique_ptr<x265_picture, PictureFree> out(x265_picture_alloc());
    x265_picture_init(pictureParam_.get(), out.get());
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const int frames = x265_encoder_encode(encoder_.get(), &nals, &count, in.get(), out.get());
    if (frames < 0) {
        return Output::error(encodeError);
    }
    if (frames == 0 || count == 0) {
        return Output::droppedFrame();
    }
    std::size_t bytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes += nals[i].sizeBytes;
    }
    const bool key = IS_X265_TYPE_I(out->sliceType);
    if (forced == 0 && !key) {
        libraryQP_ = out->frameData.qp;
    }
    learn(bytes, forced > 0 ? forced : out->frameData.qp, key);
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        units.push_back({static_cast<int>(nals[i].type), ByteView(nals[i].payload, nals[i].sizeBytes)});
    }
    return Output::of(AccessUnitPackager(Codec::hevc, width_, height_).package(units));
}

}  // namespace Pravio
