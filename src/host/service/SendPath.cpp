#include "host/service/SendPath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "shared/base/BigEndian.h"

namespace Pravio {
namespace {

// A measurement whose oldest outstanding probe is this old no longer holds streams back.
constexpr double staleProbeAge = 5.0;
// Added to the smallest round trip so a window is never just one round trip's worth.
constexpr double roundTripMargin = 0.1;
constexpr std::int64_t smallestWindow = 32768;
// A waiting stream is released only below its low water or below this many bytes in flight.
constexpr std::int64_t releaseFloor = 65536;
// A client that never answered gets this many pings, then one per spacing.
constexpr std::int64_t unansweredBurst = 30;
constexpr double unansweredSpacing = 2.0;
// A rate sample over a shorter interval says too little.
constexpr double shortestRateInterval = 0.1;
// A lower rate sample counts only this soon after a stream was held back.
constexpr double heldBackRecently = 0.5;
// A probe that goes out after this long with none outstanding starts a new rate interval.
constexpr double idleRestart = 1.0;
// A bit rate is suggested only this soon after a stream was held back.
constexpr double suggestionHeldBack = 2.0;
// Streams that asked this recently share the suggested bit rate.
constexpr double askingRecently = 1.0;
// The part of the measured rate the streams' video may take.
constexpr double bitrateShare = 0.85;
// The weight of a new sample in the moving rate.
constexpr double rateWeight = 0.3;

}  // namespace

SendPath::Resumes SendPath::linked(double now) {
    std::lock_guard lock(lock_);
    linked_ = true;
    return takeReadyWaiters(now);
}

SendPath::Resumes SendPath::end() {
    Resumes dropped;
    std::lock_guard lock(lock_);
    ended_ = true;
    for (auto& [stream, resume] : waiting_) {
        dropped.push_back(std::move(resume));
    }
    waiting_.clear();
    return dropped;
}

bool SendPath::queue(std::int64_t count, std::optional<std::uint64_t> probe, double now) {
    std::lock_guard lock(lock_);
    if (bytesInFlight_ + count > unsentLimit) {
        return false;
    }
    bytesInFlight_ += count;
    sentTotal_ += count;
    if (probe) {
        // After a spell with nothing to answer, what the client received since the last pong was all
        // there was to receive: spread over the spell, it would read as a slow client, and a stream
        // starting then would be cut to it. The interval starts again with this probe.
        if (probes_.empty() && rateFrom_.at != 0 && now - quietSince_ > idleRestart) {
            rateFrom_ = {now, delivered_};
        }
        probes_.push_back({*probe, now, sentTotal_});
        if (probes_.size() > maxProbes) {
            probes_.erase(probes_.begin(), probes_.end() - static_cast<std::ptrdiff_t>(maxProbes));
        }
    }
    return true;
}

SendPath::Resumes SendPath::taken(std::int64_t count, double now) {
    std::lock_guard lock(lock_);
    bytesInFlight_ -= count;
    return takeReadyWaiters(now);
}

std::optional<std::uint64_t> SendPath::nextProbe(double now) {
    std::lock_guard lock(lock_);
    if (!answersPing_) {
        if (probesUnanswered_ >= unansweredBurst && now - lastProbeAt_ < unansweredSpacing) {
            return std::nullopt;
        }
        ++probesUnanswered_;
    }
    lastProbeAt_ = now;
    return ++probeSeq_;
}

SendPath::Resumes SendPath::pong(ByteView body, double now) {
    if (body.size() != 8) {
        return {};
    }
    const std::uint64_t seq = readBigEndianUInt64(0, body);
    std::lock_guard lock(lock_);
    const auto found =
        std::find_if(probes_.begin(), probes_.end(), [seq](const Probe& probe) { return probe.seq == seq; });
    if (found == probes_.end()) {
        return {};
    }
    const Probe probe = *found;
    probes_.erase(probes_.begin(), found + 1);
    if (probes_.empty()) {
        quietSince_ = now;
    }
    answersPing_ = true;
    const double roundTrip = now - probe.at;
    rttMin_ = std::min(rttMin_, roundTrip);
    double interval = 0;
    if (rateFrom_.at == 0) {
        rateFrom_ = {probe.at, delivered_};
        interval = roundTrip;
    } else {
        interval = now - rateFrom_.at;
    }
    delivered_ = std::max(delivered_, probe.sent);
    if (interval >= shortestRateInterval) {
        const double sample = static_cast<double>(delivered_ - rateFrom_.delivered) / interval;
        // A lower sample counts only while the client really held the streams back.
        if (sample > deliveryRate_ || now - clientBehindAt_ < heldBackRecently) {
            deliveryRate_ =
                deliveryRate_ == 0 ? sample : rateWeight * sample + (1 - rateWeight) * deliveryRate_;
        }
        rateFrom_ = {now, delivered_};
    }
    return takeReadyWaiters(now);
}

std::int64_t SendPath::deliveryWindow(double rttMin, double deliveryRate) {
    const double span = std::isinf(rttMin) ? roundTripMargin : rttMin + roundTripMargin;
    const double window = span * deliveryRate;
    const auto bytes =
        window >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(window);
    return std::max(bytes, smallestWindow);
}

bool SendPath::measurementStale(double now) const {
    return !probes_.empty() && now - probes_.front().at >= staleProbeAge;
}

bool SendPath::windowOpen(double now) const {
    if (!answersPing_ || measurementStale(now)) {
        return true;
    }
    return sentTotal_ - delivered_ <= deliveryWindow(rttMin_, deliveryRate_);
}

SendPath::Resumes SendPath::takeReadyWaiters(double now) {
    Resumes ready;
    if (waiting_.empty() || !linked_) {
        return ready;
    }
    if (bytesInFlight_ >= releaseFloor && bytesInFlight_ >= lowWater_) {
        return ready;
    }
    if (!windowOpen(now)) {
        return ready;
    }
    ready.reserve(waiting_.size());
    for (auto& [stream, resume] : waiting_) {
        ready.push_back(std::move(resume));
    }
    waiting_.clear();
    return ready;
}

SendPath::Answer SendPath::mayProceed(std::uint16_t stream, std::int64_t limit, Resume resume, double now) {
    // Declared before the lock, so a replaced callback is destroyed outside it.
    Resume replaced;
    std::lock_guard lock(lock_);
    streamsAsking_[stream] = now;
    if (!linked_ && !ended_) {
        // A frame sent before the handshake is done would end the session; the link's arrival
        // releases the stream.
        replaced = std::exchange(waiting_[stream], std::move(resume));
        return {};
    }
    const bool open = windowOpen(now);
    if (bytesInFlight_ <= limit && open) {
        return {.proceed = true};
    }
    if (ended_) {
        // Nobody will ever release it.
        return {};
    }
    const bool othersWait = std::any_of(waiting_.begin(), waiting_.end(),
                                        [stream](const auto& entry) { return entry.first != stream; });
    lowWater_ = othersWait ? std::min(limit / 2, lowWater_) : limit / 2;
    replaced = std::exchange(waiting_[stream], std::move(resume));
    if (open) {
        return {};
    }
    clientBehindAt_ = now;
    const std::int64_t newestSent = probes_.empty() ? -1 : probes_.back().sent;
    return {.probe = newestSent < sentTotal_, .armRecheck = !std::exchange(recheckArmed_, true)};
}

SendPath::Resumes SendPath::recheck(double now) {
    std::lock_guard lock(lock_);
    recheckArmed_ = false;
    return takeReadyWaiters(now);
}

std::optional<std::int64_t> SendPath::suggestedBitrate(double now) {
    std::lock_guard lock(lock_);
    if (!answersPing_ || deliveryRate_ <= 0 || measurementStale(now)) {
        return std::nullopt;
    }
    if (!(now - clientBehindAt_ < suggestionHeldBack)) {
        return std::nullopt;
    }
    const auto asking = std::count_if(streamsAsking_.begin(), streamsAsking_.end(), [now](const auto& entry) {
        return now - entry.second < askingRecently;
    });
    const auto total = static_cast<std::int64_t>(deliveryRate_ * 8 * bitrateShare);
    return total / std::max<std::int64_t>(asking, 1);
}

std::int64_t SendPath::bytesInFlight() {
    std::lock_guard lock(lock_);
    return bytesInFlight_;
}

bool SendPath::takesFrame(bool isKey) {
    std::lock_guard lock(lock_);
    return isKey || bytesInFlight_ <= dropLimit;
}

SendPath::State SendPath::state() {
    std::lock_guard lock(lock_);
    return {
        .bytesInFlight = bytesInFlight_,
        .sentTotal = sentTotal_,
        .probes = probes_,
        .probeSeq = probeSeq_,
        .answersPing = answersPing_,
        .delivered = delivered_,
        .deliveryRate = deliveryRate_,
        .rateFromAt = rateFrom_.at,
        .rateFromDelivered = rateFrom_.delivered,
        .rttMin = rttMin_,
        .lowWater = lowWater_,
        .waiting = waiting_.size(),
        .recheckArmed = recheckArmed_,
    };
}

}  // namespace Pravio
