/*
 * Encodes pictures to H.264 with libx264 on a worker. Properties gather in a settings struct until
 * prepare turns them into library parameters and opens the encoder; from then on only the two rate
 * properties are accepted, and they raise a dirty flag. encode posts a job that applies a pending
 * rate change, converts the picture to I420, encodes it and passes the packaged NAL units or an
 * error to the handler. Callers and the worker share the settings and the flag under one mutex.
 * Without a successful prepare, encode returns the invalid-session error.
 */
#include "host/X264Backend.h"

#include <x264.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/AccessUnitPackager.h"

namespace Pravio {

// Filled by setProperty, read by prepare. Zero in the key intervals and the bit rate, and -1 in
// maxFrameDelay and quality, mean "not set"; setProperty refuses these values, so a caller's value
// can't be mistaken for them.
struct X264Backend::Settings {
    bool realTime = false;
    bool allowFrameReordering = true;
    std::int64_t keyInterval = 0;
    double keyIntervalSeconds = 0;
    std::int64_t fps = 30;
    std::int64_t averageBitRate = 0;
    std::int64_t maxFrameDelay = -1;
    DataRateLimit dataRate;
    bool speedFirst = false;
    double quality = -1;
    // Becomes true once opening the encoder has been tried, even if that failed.
    bool prepared = false;
};

namespace {

// Gives the value only if the variant holds exactly T. Number types aren't converted: asking for a
// double yields nothing when an integer is held.
template <class T>
std::optional<T> as(const EncoderBackend::Value& value) {
    if (const T* held = std::get_if<T>(&value)) {
        return *held;
    }
    return std::nullopt;
}

// Whole kilobits, rounded down: 2,500,900 bits give 2500. The floor of 1 keeps a tiny rate such as
// 800 bits from becoming 0, which would switch VBV off.
int kilobits(std::int64_t bits) {
    return static_cast<int>(std::max<std::int64_t>(1, bits / 1000));
}

// VBV from a limit of bytes per window: the peak rate in kbit/s and a buffer holding one window.
void applyDataRate(x264_param_t& param, const EncoderBackend::DataRateLimit& limit) {
    if (limit.bytes <= 0 || limit.seconds <= 0) {
        return;
    }
    // 1,000,000 bytes over 2 seconds give a peak of 4000 kbit/s and a buffer of 8000 kbit.
    param.rc.i_vbv_max_bitrate = kilobits(static_cast<std::int64_t>(limit.bytes * 8 / limit.seconds));
    param.rc.i_vbv_buffer_size = kilobits(limit.bytes * 8);
}

}  // namespace

void X264Backend::Closer::operator()(x264_t* encoder) const {
    x264_encoder_close(encoder);
}

std::unique_ptr<EncoderBackend> X264Backend::make(int width, int height, bool lowLatency) {
    // I420 stores chroma at half width and half height, so both sides must be even: 1280 × 720
    // passes, 1281 × 720 gives null.
    if (width < 2 || height < 2 || width > maxSide || height > maxSide || width % 2 || height % 2) {
        return nullptr;
    }
    return std::unique_ptr<EncoderBackend>(new X264Backend(width, height, lowLatency));
}

X264Backend::X264Backend(int width, int height, bool lowLatency)
    : width_(width),
      height_(height),
      lowLatency_(lowLatency),
      settings_(std::make_unique<Settings>()),
      converter_(width, height),
      worker_("pravio.x264") {}

X264Backend::~X264Backend() {
    // Posted jobs hold a plain this pointer, so the worker has to stop while the encoder,
    // converter and settings still exist.
    worker_.stop();
}

bool X264Backend::setProperty(Property property, const Value& value) {
    std::lock_guard lock(runtimeMutex_);
    Settings& s = *settings_;
    if (s.prepared) {
        // The rate control is all x264 can change while running, and only because VBV was on
        // from the start.
        switch (property) {
            case Property::averageBitRate:
                if (auto bits = as<std::int64_t>(value); bits && *bits > 0) {
                    s.averageBitRate = *bits;
                    // The encoder isn't touched here. encodeNow picks up the latest values before
                    // its next picture, so several changes between two pictures cost one
                    // reconfiguration.
                    runtimeDirty_ = true;
                    return true;
                }
                return false;
            case Property::dataRateLimits:
                if (auto limit = as<DataRateLimit>(value); limit && limit->bytes > 0 && limit->seconds > 0) {
                    s.dataRate = *limit;
                    runtimeDirty_ = true;
                    return true;
                }
                return false;
            default:
                return false;
        }
    }
    switch (property) {
        case Property::realTime:
            if (auto on = as<bool>(value)) {
                s.realTime = *on;
                return true;
            }
            return false;
        case Property::profileLevel:
            // Accepts only true and stores nothing: prepare applies the High profile in any case.
            return as<bool>(value).value_or(false);
        case Property::allowFrameReordering:
            if (auto on = as<bool>(value)) {
                s.allowFrameReordering = *on;
                return true;
            }
            return false;
        case Property::maxKeyFrameInterval:
            if (auto frames = as<std::int64_t>(value); frames && *frames > 0) {
                s.keyInterval = *frames;
                return true;
            }
            return false;
        case Property::maxKeyFrameIntervalDuration:
            if (auto seconds = as<double>(value); seconds && *seconds > 0) {
                s.keyIntervalSeconds = *seconds;
                return true;
            }
            return false;
        case Property::expectedFrameRate:
            if (auto fps = as<std::int64_t>(value); fps && *fps > 0) {
                s.fps = *fps;
                return true;
            }
            return false;
        case Property::averageBitRate:
            if (auto bits = as<std::int64_t>(value); bits && *bits > 0) {
                s.averageBitRate = *bits;
                return true;
            }
            return false;
        case Property::maxFrameDelayCount:
            if (auto frames = as<std::int64_t>(value); frames && *frames >= 0) {
                s.maxFrameDelay = *frames;
                return true;
            }
            return false;
        case Property::maxAllowedFrameQP:
            // The library cannot lift a quantiser cap while running, and a cap that stays would
            // keep a cut bit rate from taking effect on busy pictures.
            return false;
        case Property::dataRateLimits:
            if (auto limit = as<DataRateLimit>(value); limit && limit->bytes > 0 && limit->seconds > 0) {
                s.dataRate = *limit;
                return true;
            }
            return false;
        case Property::prioritizeSpeedOverQuality:
            if (auto on = as<bool>(value)) {
                s.speedFirst = *on;
                return true;
            }
            return false;
        case Property::quality:
            if (auto q = as<double>(value); q && *q >= 0 && *q <= 1) {
                s.quality = *q;
                return true;
            }
            return false;
    }
    return false;
}

bool X264Backend::prepare() {
    std::lock_guard lock(runtimeMutex_);
    Settings& s = *settings_;
    // A repeated call returns the first outcome without opening again. The failures before the
    // open leave prepared false and can be retried; a failed open is final.
    if (s.prepared) {
        return encoder_ != nullptr;
    }
    // Speed wins over quality. An unset quality of -1 falls below 0.75 and gives veryfast, while
    // 0.8 gives faster.
    const char* preset = s.speedFirst ? "superfast" : (s.quality >= 0.75 ? "faster" : "veryfast");
    // One of the three is enough. A frame delay limit counts only when it is 0; larger limits
    // don't change the parameters.
    const bool zeroDelay = lowLatency_ || s.realTime || s.maxFrameDelay == 0;
    x264_param_t param;
    if (x264_param_default_preset(&param, preset, zeroDelay ? "zerolatency" : nullptr) < 0) {
        return false;
    }
    param.i_log_level = X264_LOG_ERROR;
    param.i_width = width_;
    param.i_height = height_;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = static_cast<std::uint32_t>(s.fps);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    // Timestamps are in microseconds, matching ptsMicros.
    param.i_timebase_den = 1000000;
    // Rate control then goes by the frame rate above, not by the gaps between timestamps.
    param.b_vfr_input = 0;
    param.vui.i_colmatrix = 6;  // BT.601, what libyuv's BGRA conversion uses
    if (!s.allowFrameReordering) {
        param.i_bframe = 0;
    }
    // Key frames only when asked for or when the interval runs out; every one an IDR.
    std::int64_t keyInterval = s.keyInterval > 0 ? s.keyInterval : 250;
    if (s.keyIntervalSeconds > 0) {
        // The shorter limit wins: 2 seconds at 30 fps is 60 frames and beats the default 250,
        // while 10 seconds would be 300 and leaves 250. A very short duration can round to 0,
        // which the next line lifts to 1, making every frame a key frame.
        keyInterval = std::min<std::int64_t>(keyInterval, std::llround(s.keyIntervalSeconds * s.fps));
    }
    param.i_keyint_max = static_cast<int>(std::max<std::int64_t>(1, keyInterval));
    param.i_scenecut_threshold = 0;
    param.b_open_gop = 0;
    param.b_intra_refresh = 0;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kilobits(s.averageBitRate > 0 ? s.averageBitRate : 2000000);
    applyDataRate(param, s.dataRate);
    if (param.rc.i_vbv_max_bitrate == 0) {
        // VBV must be on at creation, or later rate changes would not apply.
        param.rc.i_vbv_max_bitrate = param.rc.i_bitrate * 2;
        // At the default 2000 kbit/s this gives a 4000 kbit/s peak and a 4000 kbit buffer, one
        // second at the peak.
        param.rc.i_vbv_buffer_size = param.rc.i_bitrate * 2;
    }
    // NAL units start with their length instead of a start code, and the next setting puts the
    // parameter sets in front of every key frame, so decoding can begin at any of them.
    param.b_annexb = 0;
    param.b_repeat_headers = 1;
    param.b_aud = 0;
    // Comes after the other settings because it adjusts what is already in param to fit the
    // profile.
    if (x264_param_apply_profile(&param, "high") < 0) {
        return false;
    }
    encoder_.reset(x264_encoder_open(&param));
    s.prepared = true;
    return encoder_ != nullptr;
}

int X264Backend::encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                        OutputHandler handler) {
    // The handler isn't called on this path; the return value is the only report.
    if (invalid_ || !encoder_) {
        return invalidSessionError;
    }
    const bool posted = worker_.post(
        [this, picture = std::move(picture), ptsMicros, forceKeyFrame, handler = std::move(handler)] {
            encodeNow(picture, ptsMicros, forceKeyFrame, handler);
        });
    return posted ? 0 : invalidSessionError;
}

void X264Backend::encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                            const OutputHandler& handler) {
    {
        // The lock covers the rate change alone. Conversion, encoding and the handler run without
        // it, so setProperty needn't wait for a frame and a handler may call it without deadlock.
        std::lock_guard lock(runtimeMutex_);
        if (runtimeDirty_) {
            runtimeDirty_ = false;
            x264_param_t param;
            // Starts from the encoder's current parameters, so everything but the rates stays as
            // it is.
            x264_encoder_parameters(encoder_.get(), &param);
            param.rc.i_bitrate = kilobits(settings_->averageBitRate);
            applyDataRate(param, settings_->dataRate);
            x264_encoder_reconfig(encoder_.get(), &param);
        }
    }
    const PixelBuffer i420 = converter_.convert(picture);
    // From here on each path calls the handler once, so every picture that reaches this function
    // gets one answer.
    if (!i420) {
        handler(Output::error(pictureError));
        return;
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
        // x264 copies the planes during the encode call, so i420 has to live only until that
        // returns.
        in.img.plane[i] = i420.plane(i);
        in.img.i_stride[i] = i420.stride(i);
    }
    in.i_pts = ptsMicros;
    // A forced picture starts a new IDR; otherwise x264 picks the type and keeps to the key
    // interval.
    in.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    // The result is the size in bytes of all NAL units together, 0 when nothing came out, negative
    // on failure.
    const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    if (size < 0) {
        handler(Output::error(encodeError));
        return;
    }
    if (size == 0 || count == 0) {
        handler(Output::droppedFrame());
        return;
    }
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The payloads belong to x264 and last only until its next call, so they are packaged
        // within this job.
        units.push_back(
            {nals[i].i_type, ByteView(nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload))});
    }
    handler(Output::of(AccessUnitPackager(Codec::h264, width_, height_).package(units)));
}

void X264Backend::completeFrames() {
    // Waits on the worker's queue and doesn't ask x264 for frames it may still hold.
    worker_.drain();
}

void X264Backend::invalidate() {
    // Turns away new encode calls. Jobs already posted don't look at the flag.
    invalid_ = true;
}

}  // namespace Pravio
