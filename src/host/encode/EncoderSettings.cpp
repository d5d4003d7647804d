/*
 * Checks each property a session is given and derives from the accepted ones what an encoder is
 * opened and run with: presets, key frame spacing, VBV and quantiser limits. Of the methods here,
 * apply() alone writes the fields. The others are const and work out their result on each call, so
 * they follow a later change with nothing to refresh.
 */
#include "host/encode/EncoderSettings.h"

#include <algorithm>
#include <cmath>

namespace Pravio {

namespace {

template <class T>
std::optional<T> as(const EncoderBackend::Value& value) {
    if (const T* held = std::get_if<T>(&value)) {
        return *held;
    }
    return std::nullopt;
}

// Stores `value` into `field` when it is a T that `valid` accepts.
template <class T, class Valid>
bool store(const EncoderBackend::Value& value, T& field, Valid valid) {
    // The held type must match exactly: an integer offered for a double field is refused, because
    // get_if doesn't convert.
    if (auto held = as<T>(value); held && valid(*held)) {
        field = *held;
        return true;
    }
    return false;
}

// Drops the remainder but keeps at least 1: 2500900 bits give 2500, and 900 bits give 1 rather
// than 0.
int kilobits(std::int64_t bits) {
    return static_cast<int>(std::max<std::int64_t>(1, bits / 1000));
}

bool any(bool) {
    return true;
}

}  // namespace

bool EncoderSettings::apply(Property property, const Value& value) {
    // Refuses zero, so a limit once set can't go back to "none asked for" through apply().
    const auto positive = [](auto number) { return number > 0; };
    switch (property) {
        case Property::realTime:
            return store(value, realTime, any);
        case Property::profileLevel:
            // Accepted only for a bool that is true; false or another type is refused.
            return as<bool>(value).value_or(false);
        case Property::allowFrameReordering:
            return store(value, allowFrameReordering, any);
        case Property::maxKeyFrameInterval:
            return store(value, keyInterval, positive);
        case Property::maxKeyFrameIntervalDuration:
            return store(value, keyIntervalSeconds, positive);
        case Property::expectedFrameRate:
            return store(value, fps, positive);
        case Property::averageBitRate:
            return store(value, averageBitRate, positive);
        case Property::maxFrameDelayCount:
            // Zero is a real request here: zeroDelay() takes it as no look-ahead.
            return store(value, maxFrameDelay, [](std::int64_t frames) { return frames >= 0; });
        case Property::maxAllowedFrameQP:
            // Zero is let through and lifts an earlier cap, since quantiserLimits() reads it as
            // none.
            return store(value, maxQP, [](std::int64_t qp) { return qp >= 0 && qp <= 51; });
        case Property::dataRateLimits:
            return store(value, dataRate,
                         [](const DataRateLimit& limit) { return limit.bytes > 0 && limit.seconds > 0; });
        case Property::prioritizeSpeedOverQuality:
            return store(value, speedFirst, any);
        case Property::quality:
            return store(value, quality, [](double q) { return q >= 0 && q <= 1; });
        case Property::quickAnalysis:
            return store(value, quickAnalysis, any);
        case Property::leastAnalysis:
            return store(value, leastAnalysis, any);
    }
    return false;
}

const char* EncoderSettings::preset(const Presets& presets) const {
    if (speedFirst) {
        return presets.least;
    }
    // The default of -1 falls below the threshold, so an unset quality gets the normal preset.
    return quality >= 0.75 ? presets.more : presets.normal;
}

const char* EncoderSettings::quickPreset(const Presets& presets) const {
    if (speedFirst) {
        return presets.least;
    }
    return quality >= 0.75 ? presets.normal : presets.least;
}

const char* EncoderSettings::analysisPreset(const Presets& presets) const {
    if (leastAnalysis) {
        return presets.fastest;
    }
    return quickAnalysis ? quickPreset(presets) : preset(presets);
}

bool EncoderSettings::zeroDelay(bool lowLatency) const {
    return lowLatency || realTime || maxFrameDelay == 0;
}

int EncoderSettings::keyFrameInterval() const {
    std::int64_t frames = keyInterval > 0 ? keyInterval : 250;
    if (keyIntervalSeconds > 0) {
        // With no frame limit, 2 seconds at 30 fps give min(250, 60) = 60. A very short duration
        // can round to 0, which the floor below raises to 1.
        frames = std::min<std::int64_t>(frames, std::llround(keyIntervalSeconds * static_cast<double>(fps)));
    }
    return static_cast<int>(std::max<std::int64_t>(1, frames));
}

int EncoderSettings::averageKilobits() const {
    return kilobits(averageBitRate > 0 ? averageBitRate : 2000000);
}

std::optional<EncoderSettings::Vbv> EncoderSettings::limitVbv() const {
    if (dataRate.bytes <= 0 || dataRate.seconds <= 0) {
        return std::nullopt;
    }
    // A limit of 500000 bytes in 2 seconds gives a peak of 2000 kbit/s and a buffer of 4000 kbit.
    return Vbv{
        kilobits(static_cast<std::int64_t>(static_cast<double>(dataRate.bytes) * 8 / dataRate.seconds)),
        kilobits(dataRate.bytes * 8)};
}

EncoderSettings::Vbv EncoderSettings::openingVbv() const {
    if (auto vbv = limitVbv()) {
        return *vbv;
    }
    const int average = averageKilobits();
    // With nothing asked for, the average of 2000 gives 4000 for both, a buffer of one second at
    // the peak rate.
    return Vbv{average * 2, average * 2};
}

FrameQuantiser::Limits EncoderSettings::quantiserLimits() const {
    const Vbv peak = openingVbv();
    // Built from the rounded kilobit values, so the quantiser model works with the same rates and
    // defaults as the VBV.
    return {.fps = static_cast<double>(fps),
            .averageBitsPerSecond = averageKilobits() * 1000.0,
            .peakBitsPerSecond = peak.maxKilobits * 1000.0,
            .bufferBits = peak.bufferKilobits * 1000.0,
            .coarsest = maxQP > 0 ? static_cast<int>(maxQP) : FrameQuantiser::coarsestAllowed};
}

}  // namespace Pravio
