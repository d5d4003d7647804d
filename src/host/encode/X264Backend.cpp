#include "host/encode/X264Backend.h"

#include <x264.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/encode/AccessUnitPackager.h"
#include "host/encode/UnchangedBlocks.h"
#include "shared/base/StreamColours.h"
#include "shared/base/UsableCores.h"

namespace Pravio {

namespace {

constexpr EncoderSettings::Presets presets{
    .least = "superfast", .normal = "veryfast", .more = "faster", .fastest = "ultrafast"};

std::atomic<int> live{0};

}  // namespace

void X264Backend::useAnalysisOf(x264_param_t& param, const char* preset) {
    x264_param_t of;
    if (x264_param_default_preset(&of, preset, "zerolatency") < 0) {
        return;
    }
    param.analyse.inter = of.analyse.inter;
    param.analyse.i_me_method = of.analyse.i_me_method;
    param.analyse.i_subpel_refine = of.analyse.i_subpel_refine;
    param.analyse.i_trellis = of.analyse.i_trellis;
    param.analyse.b_mixed_references = of.analyse.b_mixed_references;
    // The fastest analysis serves small changes, coded finely: there the loop filter changes next
    // to nothing, but costs a pass over the whole picture in the encoder and in every decoder.
    param.b_deblocking_filter = of.b_deblocking_filter;
}

void X264Backend::useAnalysisFor(x264_param_t& param, const EncoderSettings& settings) {
    useAnalysisOf(param, settings.analysisPreset(presets));
    if (settings.quickAnalysis && !settings.leastAnalysis) {
        // A fresh picture that changed much shows until the next one or its refinement. The loop
        // filter costs a pass over the whole picture in the encoder and more in the viewer, where
        // libavcodec filters across the edges of the slices only once every slice is decoded, on one
        // thread; the intra partitions cost most where motion leaves little to predict. Measured on
        // full-window motion (bench_motion): as sharp without both, for less in both ends.
        param.b_deblocking_filter = 0;
        param.analyse.inter &= ~(X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8);
    }
}

void X264Backend::Closer::operator()(x264_t* encoder) const {
    x264_encoder_close(encoder);
}

std::unique_ptr<EncoderBackend> X264Backend::make(int width, int height, bool lowLatency, bool companion) {
    if (!takesSize(width, height, maxSide)) {
        return nullptr;
    }
    return std::unique_ptr<EncoderBackend>(new X264Backend(width, height, lowLatency, companion));
}

X264Backend::X264Backend(int width, int height, bool lowLatency, bool companion)
    : LibraryEncoderBackend(width, height, lowLatency, "pravio.x264"), counted_(!companion) {
    if (counted_) {
        live.fetch_add(1);
    }
}

X264Backend::~X264Backend() {
    stopWorker();
    if (counted_) {
        live.fetch_sub(1);
    }
}

int X264Backend::threadCount(int cores, int streams) {
    const int share = streams <= 1 ? mostThreads : streams == 2 ? 2 : 1;
    return std::clamp(std::max(cores, 1) / std::max(streams, 1), 1, share);
}

int X264Backend::liveEncoders() {
    return live.load();
}

bool X264Backend::takesBeforeOpen(Property) const {
    return true;
}

bool X264Backend::takesWhileRunning(Property property) const {
    // The rates and the cap are ours to follow; of the library's own settings only the analysis
    // changes while it runs.
    return property == Property::averageBitRate || property == Property::dataRateLimits ||
           property == Property::maxAllowedFrameQP || property == Property::quickAnalysis ||
           property == Property::leastAnalysis;
}

bool X264Backend::open(const EncoderSettings& s) {
    x264_param_t param;
    if (x264_param_default_preset(&param, s.preset(presets),
                                  s.zeroDelay(lowLatency_) ? "zerolatency" : nullptr) < 0) {
        return false;
    }
    param.i_log_level = X264_LOG_ERROR;
    // The library's own choice is one slice thread per core plus look-ahead threads, which makes
    // every frame slower here; the share is fixed when the encoder opens.
    param.i_threads = threadCount(usableCores(), liveEncoders());
    param.i_lookahead_threads = 1;
    param.i_width = width_;
    param.i_height = height_;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = static_cast<std::uint32_t>(s.fps);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = 1000000;
    param.b_vfr_input = 0;
    // What the capture's conversion made of the screen's colours, so decoders convert them back alike.
    param.vui.b_fullrange = StreamColours::fullRange ? 1 : 0;
    param.vui.i_colorprim = StreamColours::colourPrimaries;
    param.vui.i_transfer = StreamColours::transferCharacteristics;
    param.vui.i_colmatrix = StreamColours::matrixCoefficients;
    if (!s.allowFrameReordering) {
        param.i_bframe = 0;
    }
    // Key frames only when asked for or when the interval runs out; every one an IDR.
    param.i_keyint_max = s.keyFrameInterval();
    param.i_scenecut_threshold = 0;
    param.b_open_gop = 0;
    param.b_intra_refresh = 0;
    // The library's own rate control, and weighted prediction, analyse every picture whole at a
    // quarter of its size first: at 2048 × 1152 that is most of what a small change costs. Screens
    // don't fade, and a weighted frame would also keep unchanged blocks from being skipped.
    param.rc.i_rc_method = X264_RC_CQP;
    // Every frame sets its own quantiser, which the library keeps within the range its constant
    // one and the key and B-frame factors span: at the factors' largest, 11 to 51.
    param.rc.i_qp_constant = 31;
    param.rc.f_ip_factor = 10;
    param.rc.f_pb_factor = 10;
    param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    param.b_annexb = 0;
    param.b_repeat_headers = 1;
    param.b_aud = 0;
    param.analyse.b_mb_info = 1;
    if (s.quickAnalysis || s.leastAnalysis) {
        useAnalysisFor(param, s);
    }
    if (x264_param_apply_profile(&param, "high") < 0) {
        return false;
    }
    encoder_.reset(x264_encoder_open(&param));
    quantiser_.emplace(double(width_) * height_, s.quantiserLimits());
    return encoder_ != nullptr;
}

bool X264Backend::applyRunningChange(const EncoderSettings& s, std::int64_t, bool) {
    quantiser_->setLimits(s.quantiserLimits());
    x264_param_t param;
    x264_encoder_parameters(encoder_.get(), &param);
    useAnalysisFor(param, s);
    x264_encoder_reconfig(encoder_.get(), &param);
    return true;
}

std::vector<EncoderBackend::Output> X264Backend::encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros,
                                                            bool forceKeyFrame, bool repeat) {
    x264_picture_t in;
    x264_picture_init(&in);
    // Where a fresh picture is as the one before, the blocks are skipped rather than analysed and
    // coded again, so a small change costs about what it covers, and its bits go to what changed.
    // A repeat is encoded whole: it is there to sharpen what stayed.
    using Kind = FrameQuantiser::Kind;
    const Kind kind = forceKeyFrame || !previous_ ? Kind::key : repeat ? Kind::repeat : Kind::fresh;
    double share = 1;
    if (kind == Kind::fresh) {
        unchanged_ = UnchangedBlocks::compare(previous_, i420, X264_MBINFO_CONSTANT);
        share = UnchangedBlocks::changedShare(unchanged_);
        in.prop.mb_info = unchanged_.data();
    }
    const int qp = quantiser_->choose(kind, share);
    in.i_qpplus1 = qp + 1;
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
        in.img.plane[i] = i420.plane(i);
        in.img.i_stride[i] = i420.stride(i);
    }
    in.i_pts = ptsMicros;
    in.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    // Only a picture the library put out is what the next one refers to.
    previous_ = size > 0 && count > 0 ? i420 : PixelBuffer();
    if (size < 0) {
        return {Output::error(encodeError)};
    }
    if (size == 0 || count == 0) {
        return {Output::droppedFrame()};
    }
    // The library starts over with a key frame of its own when the interval runs out.
    quantiser_->learn(out.b_keyframe ? Kind::key : kind, share, qp, static_cast<std::size_t>(size));
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        units.push_back(
            {nals[i].i_type, ByteView(nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload))});
    }
    return {Output::of(AccessUnitPackager(Codec::h264, width_, height_).package(units))};
}

}  // namespace Pravio
