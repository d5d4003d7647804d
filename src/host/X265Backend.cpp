/*
 * Encodes pictures to HEVC with libx265 on a worker. Settings gathered before prepare become
 * library parameters there, and the encoder is opened with them; later only a new average bit rate
 * is accepted, which the next job hands to the running encoder. Each job converts its picture to
 * I420, encodes it and answers through the handler with packaged NAL units, a dropped frame or an
 * error. A mutex guards the settings and dirty flag that callers share with the worker, and encode
 * works only after prepare has succeeded.
 */
#include "host/X265Backend.h"

#include <x265.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/AccessUnitPackager.h"

namespace Pravio {

// The defaults double as "not set" marks: 0 for key intervals and bit rate, -1 for maxFrameDelay
// and quality. The checks in setProperty keep callers from storing those values.
struct X265Backend::Settings {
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
    // Closes the settings to all but the average rate, and stays true if opening the encoder
    // failed.
    bool prepared = false;
};

namespace {

// Matches the held type exactly, so a frame count given as a double is refused rather than
// rounded.
template <class T>
std::optional<T> as(const EncoderBackend::Value& value) {
    if (const T* held = std::get_if<T>(&value)) {
        return *held;
    }
    return std::nullopt;
}

// 1,999,999 bits give 1999. Anything under 1000 gives 1, since 0 would mean no VBV to x265.
int kilobits(std::int64_t bits) {
    return static_cast<int>(std::max<std::int64_t>(1, bits / 1000));
}

// VBV from a limit of bytes per window: the peak rate in kbit/s and a buffer holding one window.
void applyDataRate(x265_param& param, const EncoderBackend::DataRateLimit& limit) {
    if (limit.bytes <= 0 || limit.seconds <= 0) {
        return;
    }
    // With 500,000 bytes over 2 seconds the peak is 2000 kbit/s and the buffer 4000 kbit.
    param.rc.vbvMaxBitrate = kilobits(static_cast<std::int64_t>(limit.bytes * 8 / limit.seconds));
    param.rc.vbvBufferSize = kilobits(limit.bytes * 8);
}

using ParamHandle = std::unique_ptr<x265_param, X265Backend::ParamFree>;

// x265 allocates its pictures itself, so they must go back through its own free function.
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
    // Odd sides are refused because each chroma plane has half the width and half the height of
    // the picture.
    if (width < 2 || height < 2 || width > maxSide || height > maxSide || width % 2 || height % 2) {
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<EncoderBackend>(new X265Backend(width, height, lowLatency));
}

X265Backend::X265Backend(int width, int height, bool lowLatency)
    : width_(width),
      height_(height),
      lowLatency_(lowLatency),
      settings_(std::make_unique<Settings>()),
      converter_(width, height),
      worker_("pravio.x265") {}

X265Backend::~X265Backend() {
    // Comes first in teardown: a job still running uses the encoder, the converter and the
    // settings through this.
    worker_.stop();
}

bool X265Backend::setProperty(Property property, const Value& value) {
    std::lock_guard lock(runtimeMutex_);
    Settings& s = *settings_;
    if (s.prepared) {
        // The rate control is all x265 can change while running, and only because VBV was on
        // from the start.
        switch (property) {
            case Property::averageBitRate:
                if (auto bits = as<std::int64_t>(value); bits && *bits > 0) {
                    s.averageBitRate = *bits;
                    // Only marks the change. The encoder is used on the worker, so encodeNow makes
                    // the switch there, between two pictures.
                    runtimeDirty_ = true;
                    return true;
                }
                return false;
            case Property::dataRateLimits:
                // New VBV limits move the stream to another level, and x265 then refuses the
                // whole rate change; the average alone goes through.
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
            // The profile is fixed to Main in prepare, so true is merely acknowledged and false or
            // another type is refused.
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

bool X265Backend::prepare() {
    std::lock_guard lock(runtimeMutex_);
    Settings& s = *settings_;
    // Once an open has been tried, later calls only report whether an encoder exists. Failures
    // before that point can be retried.
    if (s.prepared) {
        return encoder_ != nullptr;
    }
    // Without speed priority, 0.75 is the dividing line: 0.9 gives veryfast, while 0.5 or an unset
    // quality gives superfast.
    const char* preset = s.speedFirst ? "ultrafast" : (s.quality >= 0.75 ? "veryfast" : "superfast");
    // maxFrameDelay matters only when it is exactly 0; its unset value of -1 doesn't ask for zero
    // delay.
    const bool zeroDelay = lowLatency_ || s.realTime || s.maxFrameDelay == 0;
    ParamHandle param(x265_param_alloc());
    // The preset has to be loaded first, since it fills the whole structure and would overwrite
    // the settings below.
    if (!param || x265_param_default_preset(param.get(), preset, zeroDelay ? "zerolatency" : nullptr) < 0) {
        return false;
    }
    x265_param& p = *param;
    p.logLevel = X265_LOG_ERROR;
    p.sourceWidth = width_;
    p.sourceHeight = height_;
    p.internalCsp = X265_CSP_I420;
    // The Main profile applied further down allows 8 bits per sample only.
    p.internalBitDepth = 8;
    p.fpsNum = static_cast<std::uint32_t>(s.fps);
    p.fpsDenom = 1;
    p.vui.matrixCoeffs = 6;  // BT.601, what libyuv's BGRA conversion uses
    // Matters when the zero-latency tuning is off; with it on, there are no B-frames anyway.
    if (!s.allowFrameReordering) {
        p.bframes = 0;
    }
    std::int64_t keyInterval = s.keyInterval > 0 ? s.keyInterval : 250;
    if (s.keyIntervalSeconds > 0) {
        // Frames and seconds both limit the interval: 120 frames and 3 seconds at 30 fps give
        // min(120, 90) = 90.
        keyInterval = std::min<std::int64_t>(keyInterval, std::llround(s.keyIntervalSeconds * s.fps));
    }
    p.keyframeMax = static_cast<int>(std::max<std::int64_t>(1, keyInterval));
    // Scene changes insert no key frames, which leaves the interval and forced pictures as their
    // triggers; closed GOPs make them IDRs.
    p.scenecutThreshold = 0;
    p.bOpenGOP = 0;
    p.rc.rateControlMode = X265_RC_ABR;
    p.rc.bitrate = kilobits(s.averageBitRate > 0 ? s.averageBitRate : 2000000);
    applyDataRate(p, s.dataRate);
    if (p.rc.vbvMaxBitrate == 0) {
        // VBV must be on at creation, or later rate changes would not apply.
        p.rc.vbvMaxBitrate = p.rc.bitrate * 2;
        // An average of 3000 kbit/s gets a peak of 6000 kbit/s and a buffer of 6000 kbit.
        p.rc.vbvBufferSize = p.rc.bitrate * 2;
    }
    // Length prefixes replace start codes, and the repeated headers put VPS, SPS and PPS before
    // each key frame.
    p.bAnnexB = 0;
    p.bRepeatHeaders = 1;
    p.bEnableAccessUnitDelimiters = 0;
    if (x265_param_apply_profile(param.get(), "main") < 0) {
        return false;
    }
    encoder_.reset(x265_encoder_open(param.get()));
    // Kept because encodeNow needs it to initialise each input picture. The move must follow the
    // open, which still reads param.
    pictureParam_ = std::move(param);
    s.prepared = true;
    return encoder_ != nullptr;
}

int X265Backend::encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                        OutputHandler handler) {
    // A refused call reports through its return value alone, without the handler.
    if (invalid_ || !encoder_) {
        return invalidSessionError;
    }
    // The job owns the picture and handler, so the caller may let go of both once encode returns.
    const bool posted = worker_.post(
        [this, picture = std::move(picture), ptsMicros, forceKeyFrame, handler = std::move(handler)] {
            encodeNow(picture, ptsMicros, forceKeyFrame, handler);
        });
    return posted ? 0 : invalidSessionError;
}

void X265Backend::encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                            const OutputHandler& handler) {
    {
        // Held for the rate change only, so a slow frame doesn't block setProperty and the handler
        // runs unlocked.
        std::lock_guard lock(runtimeMutex_);
        if (runtimeDirty_) {
            runtimeDirty_ = false;
            ParamHandle param(x265_param_alloc());
            // Reads the running configuration first, so only the average rate differs when it is
            // handed back.
            x265_encoder_parameters(encoder_.get(), param.get());
            // The dirty flag is set only together with a positive bit rate, so the default used in
            // prepare isn't needed here.
            param->rc.bitrate = kilobits(settings_->averageBitRate);
            x265_encoder_reconfig(encoder_.get(), param.get());
        }
    }
    const PixelBuffer i420 = converter_.convert(picture);
    if (!i420) {
        handler(Output::error(pictureError));
        return;
    }
    std::unique_ptr<x265_picture, PictureFree> in(x265_picture_alloc());
    // Sets the picture's defaults from the opening parameters; the fields assigned below must come
    // after it.
    x265_picture_init(pictureParam_.get(), in.get());
    in->colorSpace = X265_CSP_I420;
    in->bitDepth = 8;
    for (int i = 0; i < 3; ++i) {
        // The planes are lent, not handed over: x265 copies them in the encode call, and
        // PictureFree doesn't release them.
        in->planes[i] = i420.plane(i);
        in->stride[i] = i420.stride(i);
    }
    in->pts = ptsMicros;
    // Forcing starts an IDR at once; with AUTO, x265 decides within the key interval.
    in->sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    // Returns a number of pictures, not bytes: negative for failure, 0 when no picture came out.
    const int frames = x265_encoder_encode(encoder_.get(), &nals, &count, in.get(), nullptr);
    if (frames < 0) {
        handler(Output::error(encodeError));
        return;
    }
    // Still answered, so the handler hears once about each picture that gets this far.
    if (frames == 0 || count == 0) {
        handler(Output::droppedFrame());
        return;
    }
    std::vector<AccessUnitPackager::Nal> units;
    units.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // x265 reuses this payload memory on later calls, hence the packaging before the job ends.
        units.push_back({static_cast<int>(nals[i].type), ByteView(nals[i].payload, nals[i].sizeBytes)});
    }
    handler(Output::of(AccessUnitPackager(Codec::hevc, width_, height_).package(units)));
}

void X265Backend::completeFrames() {
    // Waits for posted jobs; x265 itself isn't flushed.
    worker_.drain();
}

void X265Backend::invalidate() {
    // The flag is atomic, so this needs no lock. It stops new pictures, while jobs in the queue
    // don't check it.
    invalid_ = true;
}

}  // namespace Pravio
