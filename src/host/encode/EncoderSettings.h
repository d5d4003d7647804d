#pragma once

#include <cstdint>
#include <optional>

#include "host/encode/EncoderBackend.h"
#include "host/encode/FrameQuantiser.h"

namespace Pravio {

// What a session was asked for through EncoderBackend::setProperty, checked and kept in one
// record, and the values every library encoder derives from it the same way.
struct EncoderSettings {
    using Property = EncoderBackend::Property;
    using Value = EncoderBackend::Value;
    using DataRateLimit = EncoderBackend::DataRateLimit;

    // A library's presets by how much encoding time they spend.
    struct Presets {
        const char* least;  // speed comes first
        const char* normal;
        const char* more;     // a high quality was asked for
        const char* fastest;  // the least analysis the library has
    };

    // A VBV peak rate and buffer, in kbit/s and kbit.
    struct Vbv {
        int maxKilobits = 0;
        int bufferKilobits = 0;
    };

    bool realTime = false;
    bool allowFrameReordering = true;
    std::int64_t keyInterval = 0;  // 0: none asked for
    double keyIntervalSeconds = 0;
    std::int64_t fps = 30;
    std::int64_t averageBitRate = 0;  // 0: none asked for
    std::int64_t maxFrameDelay = -1;  // -1: none asked for
    DataRateLimit dataRate;           // none while bytes is 0
    std::int64_t maxQP = 0;           // 0: no cap
    bool speedFirst = false;
    double quality = -1;  // -1: none asked for
    bool quickAnalysis = false;
    bool leastAnalysis = false;  // wins over quickAnalysis

    // Stores the value when it has the property's type and range. False: refused, nothing changed.
    // profileLevel stores nothing: only the main profile at an automatic level is taken.
    bool apply(Property property, const Value& value);

    // The preset for the speed priority and quality asked for.
    const char* preset(const Presets& presets) const;
    // The preset whose analysis is used for a quick encode: one step faster than preset(), as far as
    // there is one.
    const char* quickPreset(const Presets& presets) const;
    // The preset whose analysis the next frame is encoded with: the fastest for the least analysis,
    // quickPreset() for a quick one, otherwise preset().
    const char* analysisPreset(const Presets& presets) const;
    // No frame held back for look-ahead: asked for outright, by real-time use, or by no delay.
    bool zeroDelay(bool lowLatency) const;
    // The longest run between key frames, in frames: the tighter of the two limits asked for.
    int keyFrameInterval() const;
    // The average rate in kbit/s, 2 Mbit/s when none was asked for.
    int averageKilobits() const;
    // The VBV the data-rate limit asks for: the peak rate and a buffer holding one window.
    std::optional<Vbv> limitVbv() const;
    // The VBV to open with: the limit's, or twice the average rate, so a peak limit is always on.
    Vbv openingVbv() const;
    // What a backend's own per-frame quantiser keeps: the average rate, the peak limit the VBV
    // would keep, and the cap.
    FrameQuantiser::Limits quantiserLimits() const;
};

}  // namespace Pravio
