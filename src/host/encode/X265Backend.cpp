#include "host/encode/X265Backend.h"

#include <x265.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/encode/AccessUnitPackager.h"
#include "host/encode/UnchangedBlocks.h"
#include "shared/base/StreamColours.h"
#include "shared/base/UsableCores.h"

namespace Pravio {

namespace {

constexpr EncoderSettings::Presets presets{
    .least = "ultrafast", .normal = "superfast", .more = "veryfast", .fastest = "ultrafast"};

using ParamHandle = std::unique_ptr<x265_param, X265Backend::ParamFree>;

std::atomic<int> live{0};

// How much finer than the frame it refines a refinement of a picture analysed for motion goes.
constexpr int afterMotionSteps = 4;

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

std::unique_ptr<EncoderBackend> X265Backend::make(int width, int height, bool lowLatency, bool companion) {
    if (!takesSize(width, height, maxSide)) {
        return nullptr;
    }
    return std::unique_ptr<EncoderBackend>(new X265Backend(width, height, lowLatency, companion));
}

X265Backend::X265Backend(int width, int height, bool lowLatency, bool companion)
    : LibraryEncoderBackend(width, height, lowLatency, "pravio.x265"), counted_(!companion) {
    if (counted_) {
        live.fetch_add(1);
    }
}

X265Backend::~X265Backend() {
    stopWorker();
    // The library's threads end with the encoder.
    encoder_.reset();
    if (counted_) {
        live.fetch_sub(1);
    }
}

int X265Backend::poolThreads(int cores, int streams) {
    return std::clamp(std::max(cores, 1) / std::max(streams, 1), 1, mostThreads);
}

int X265Backend::liveEncoders() {
    return live.load();
}

bool X265Backend::takesBeforeOpen(Property) const {
    return true;
}

bool X265Backend::takesWhileRunning(Property property) const {
    // The rates and the cap are ours to follow. The analysis stays as it opened: what x265 can
    // change while running (the motion search, above all) saves next to nothing on a screen.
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
    p.numaPools = poolText_.c_str();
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
    // The library's own average-rate control moves the quantiser a few steps a frame from a
    // whole-picture estimate: a still picture took its refinements and seconds more to come out
    // sharp, and a small change a third more time than at one quantiser (bench_encoder hevc).
    // Every frame sets its own quantiser instead.
    p.rc.rateControlMode = X265_RC_CQP;
    p.rc.qp = 32;
    // Psycho-visual rate-distortion spends bits to keep texture's energy: without it a small
    // change takes 4-12 % less time, motion up to 6 %, at the same quantiser within 0.1 dB and a
    // few per cent of the bytes either way (bench_encoder hevc).
    p.psyRd = 0;
    p.bAnnexB = 0;
    p.bRepeatHeaders = 1;
    p.bEnableAccessUnitDelimiters = 0;
    if (x265_param_apply_profile(param.get(), "main") < 0) {
        return nullptr;
    }
    return param;
}

bool X265Backend::open(const EncoderSettings& settings) {
    const int threads = poolThreads(usableCores(), liveEncoders());
    poolText_ = std::to_string(threads);
    ParamHandle param = makeParam(settings);
    if (!param) {
        return false;
    }
    param->frameNumThreads = framesInFlight(threads);
    atOnce_ = param->frameNumThreads;
    // It opens on a key frame, a picture that stays.
    motionRdLevel_ = param->rdLevel;
    param->rdoqLevel = 1;
    param->rdLevel = std::min(motionRdLevel_, 1);
    still_ = true;
    encoder_.reset(x265_encoder_open(param.get()));
    pictureParam_ = std::move(param);
    quantiser_.emplace(double(width_) * height_, settings.quantiserLimits());
    return encoder_ != nullptr;
}

bool X265Backend::applyRunningChange(const EncoderSettings& settings, std::int64_t, bool) {
    quantiser_->setLimits(settings.quantiserLimits());
    return true;
}

std::size_t X265Backend::skippedFrameBytes() const {
    return 100 + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) / 16384;
}

void X265Backend::useStillAnalysis(bool still) {
    if (still_ == still) {
        return;
    }
    ParamHandle param(x265_param_alloc());
    if (!param) {
        return;
    }
    x265_encoder_parameters(encoder_.get(), param.get());
    param->rdoqLevel = still ? 1 : 0;
    param->rdLevel = still ? std::min(motionRdLevel_, 1) : motionRdLevel_;
    // The fastest motion search serves pictures in quick succession; one that stays has the
    // preset's.
    param->searchMethod = still ? pictureParam_->searchMethod : X265_DIA_SEARCH;
    // The library takes a new analysis only once it took the one before, a frame later: until then
    // the next frames are analysed as before, and the switch is asked for again.
    if (x265_encoder_reconfig(encoder_.get(), param.get()) == 0) {
        still_ = still;
    }
}

std::vector<EncoderBackend::Output> X265Backend::encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros,
                                                            bool forceKeyFrame, bool repeat) {
    using Kind = FrameQuantiser::Kind;
    const Kind kind = forceKeyFrame || !previous_ ? Kind::key : repeat ? Kind::repeat : Kind::fresh;
    std::vector<Output> outputs;
    // A refinement or a key frame is chosen from what the pictures before it came to: they come
    // out first. Such pictures follow a pause, where they were out already.
    if (kind != Kind::fresh) {
        flushAll(outputs);
    }
    // The library codes every block anew however little changed; the share still tells the
    // quantiser what the frame will cost.
    const double share =
        kind == Kind::fresh ? UnchangedBlocks::changedShare(UnchangedBlocks::compare(previous_, i420, 1)) : 1;
    int qp = quantiser_->choose(kind, share);
    // A picture in quick succession, analysed for motion, comes out a few decibels coarser than one
    // that stays at the same quantiser (3 on small text), and a refinement at that quantiser adds
    // next to nothing to it: the first refinement after it goes as many steps finer.
    if (kind == Kind::repeat && !lastStill_ && quantiser_->lastQuantiser() > 0) {
        qp = std::clamp(quantiser_->lastQuantiser() - afterMotionSteps, FrameQuantiser::finest, qp);
    }
    // The same picture again at the quantiser it was coded at, quantised for rate and distortion
    // both times, comes out as it was (a few hundredths of a dB): not worth a frame of the
    // library's, which costs as much as any. It counts as the frame it would have been, every
    // block skipped: a few hundred bytes (measured 160-330 at 2048 × 1152), so the quantiser
    // learns what a refinement costs as it does from x264's.
    if (kind == Kind::repeat && lastStill_ && qp >= quantiser_->lastQuantiser()) {
        quantiser_->learn(kind, share, quantiser_->lastQuantiser(), skippedFrameBytes());
        outputs.push_back(Output::droppedFrame());
        return outputs;
    }
    // A picture that stays shown, as one after a still spell, a key frame or a refinement does,
    // is quantised for rate and distortion: on small text 3 dB finer at the same quantiser for as
    // many bytes. Its modes are chosen by their rate and distortion only where it merges or skips
    // blocks, which there takes a third less time for the same picture. Pictures in quick
    // succession each show only until the next: there the quantisation's third more time a frame
    // would cost frames, and the quicker choice of modes a fifth more bytes. A refinement at the
    // same quantiser makes up most of it once the picture stays.
    useStillAnalysis(kind != Kind::fresh || !lastFrameAt_ || ptsMicros - *lastFrameAt_ >= quickSuccession);
    lastFrameAt_ = ptsMicros;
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
    in->forceqp = qp + 1;  // the library reads qp + 1
    std::unique_ptr<x265_picture, PictureFree> out(x265_picture_alloc());
    x265_picture_init(pictureParam_.get(), out.get());
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    inside_.push_back(Inside{.kind = kind, .share = share, .qp = qp, .still = still_});
    const int frames = x265_encoder_encode(encoder_.get(), &nals, &count, in.get(), out.get());
    // The library copied the picture in: the next one is told apart from it.
    previous_ = frames >= 0 ? i420 : PixelBuffer();
    // None: it holds the picture, and put out none before it.
    if (frames != 0) {
        outputs.push_back(collect(frames, nals, count, *out));
    }
    return outputs;
}

EncoderBackend::Output X265Backend::flushOne() {
    std::unique_ptr<x265_picture, PictureFree> out(x265_picture_alloc());
    x265_picture_init(pictureParam_.get(), out.get());
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    // No picture: the library puts out the oldest it holds, once it is coded, and goes on taking
    // pictures afterwards.
    const int frames = x265_encoder_encode(encoder_.get(), &nals, &count, nullptr, out.get());
    if (frames == 0) {
        // It holds none after all: nothing more will come of those it was given.
        inside_.clear();
        return Output::droppedFrame();
    }
    return collect(frames, nals, count, *out);
}

void X265Backend::flushAll(std::vector<Output>& outputs) {
    while (!inside_.empty()) {
        outputs.push_back(flushOne());
    }
}

EncoderBackend::Output X265Backend::collect(int frames, x265_nal* nals, std::uint32_t count,
                                            const x265_picture& out) {
    if (frames < 0) {
        // The library is past use: what it held is lost with it.
        inside_.clear();
        previous_ = PixelBuffer();
        return Output::error(encodeError);
    }
    if (inside_.empty()) {
        return Output::droppedFrame();
    }
    const Inside coded = inside_.front();
    inside_.pop_front();
    if (count == 0) {
        return Output::droppedFrame();
    }
    std::size_t bytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes += nals[i].sizeBytes;
    }
    // The library starts over with a key frame of its own when the interval runs out.
    quantiser_->learn(IS_X265_TYPE_I(out.sliceType) ? FrameQuantiser::Kind::key : coded.kind, coded.share,
                      coded.qp, bytes);
    lastStill_ = coded.still;
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        units.push_back({static_cast<int>(nals[i].type), ByteView(nals[i].payload, nals[i].sizeBytes)});
    }
    return Output::of(AccessUnitPackager(Codec::hevc, width_, height_).package(units));
}

}  // namespace Pravio
