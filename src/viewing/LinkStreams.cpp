/*
 * Keeps a link's streams, from the request to the host to the sink that shows the picture. A
 * stream's number ties together its record, its sink in surfaces_ and in the router, its exact
 * size in areas_ and the rounded size in viewports_ that setViewport compares with. open fills
 * these, applyState follows the host's reports, and close removes them. An ended stream loses its
 * sink but keeps its record and sizes, so restart can ask for it again under the same number.
 * reopen asks again for the streams that haven't ended.
 */
#include "viewing/LinkStreams.h"

#include <algorithm>
#include <cmath>

#include "shared/messages/OpenStream.h"
#include "shared/messages/UpdateStream.h"
#include "shared/wire/JSONCoding.h"
#include "viewing/VideoRouter.h"

namespace Pravio {
namespace {

template <class Record>
Bytes body(const Record& record) {
    const std::string text = encodeJSON(record);
    return Bytes(text.begin(), text.end());
}

// Halves away from zero, then the host's smallest useful picture.
Area roundedArea(double width, double height, double scale) {
    // 100.5 becomes 101 and 40 becomes 64. The comparisons are written so that NaN fails them and
    // gets the minimum too, here and for the scale.
    const auto side = [](double value) {
        const double rounded = std::round(value);
        return rounded >= 64 ? rounded : 64.0;
    };
    return Area{side(width), side(height), scale >= 0.25 ? scale : 0.25};
}

OpenStream openRequest(const Source& source, std::optional<Area> area, const StreamPrefs& prefs) {
    OpenStream request;
    request.source = source;
    request.area = area;
    if (source.kind == "window") {
        request.fit = false;
    }
    request.fps = prefs.fps;
    request.quality = prefs.quality;
    // A pick of zero is left out of an open request, whereas applyPrefs sends an explicit 0.
    if (prefs.picture && *prefs.picture > 0) {
        request.resolution = prefs.picture;
    }
    return request;
}

}  // namespace

LinkStreams::LinkStreams(std::shared_ptr<VideoRouter> router, Send send, MakeSurface makeSurface)
    : router_(std::move(router)), send_(std::move(send)), makeSurface_(std::move(makeSurface)) {}

std::shared_ptr<StreamSink> LinkStreams::surface(std::uint16_t stream) const {
    const auto found = surfaces_.find(stream);
    return found == surfaces_.end() ? nullptr : found->second;
}

std::optional<Area> LinkStreams::areaToAsk(std::uint16_t stream) const {
    // The exact size goes first, because it may be newer than the rounded one: setViewport records
    // it even when the change is too small to send.
    if (const auto asked = areas_.find(stream); asked != areas_.end()) {
        return roundedArea(asked->second.width, asked->second.height, asked->second.scale);
    }
    if (const auto last = viewports_.find(stream); last != viewports_.end()) {
        return last->second;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> LinkStreams::open(const Source& source, const std::string& title, double width,
                                               double height, double scale, bool input,
                                               const StreamPrefs& prefs) {
    // After a wrap the counter skips numbers still in use, so two streams never share one.
    std::optional<std::uint16_t> number;
    // 65535 tries visit each number from 1 to 65535 once, so finding none means all are taken.
    // Ended streams hold their number until close.
    for (int tries = 0; tries < 65535 && !number; ++tries) {
        const std::uint16_t candidate = nextStream_;
        nextStream_ = nextStream_ == 65535 ? 1 : nextStream_ + 1;
        if (!streams_.contains(candidate)) {
            number = candidate;
        }
    }
    if (!number) {
        return std::nullopt;
    }
    const std::uint16_t stream = *number;
    // The sink is registered before the request goes out, so the first picture has somewhere to
    // go.
    auto sink = makeSurface_(stream);
    surfaces_[stream] = sink;
    router_->add(stream, sink);

    StreamInfo record;
    record.source = source;
    record.title = title;
    record.state = State::starting;
    record.input = input;
    streams_[stream] = record;

    const Area area = roundedArea(width, height, scale);
    viewports_[stream] = area;
    areas_[stream] = {width, height, scale};
    send(MessageType::openStream, stream, body(openRequest(source, area, prefs)));
    return stream;
}

void LinkStreams::close(std::uint16_t stream) {
    send(MessageType::closeStream, stream, {});
    dropSurface(stream);
    endedBefore_.erase(stream);
    streams_.erase(stream);
    viewports_.erase(stream);
    areas_.erase(stream);
}

void LinkStreams::setViewport(std::uint16_t stream, double width, double height, double scale) {
    if (!streams_.contains(stream)) {
        return;
    }
    // Written as negations so that NaN is turned away along with sizes below 64.
    if (!(width >= 64) || !(height >= 64)) {
        return;
    }
    // Recorded before the check below may return, so a later applyPrefs, reopen or restart asks
    // for the exact size.
    areas_[stream] = {width, height, scale};
    const Area area = roundedArea(width, height, scale);
    if (const auto old = viewports_.find(stream); old != viewports_.end()) {
        const Area& last = old->second;
        // Compares with the last size kept in viewports_, not the last one seen, so small steps
        // add up. From a width of 1000, 1005 sends nothing, but 1009 is 9 away and does. A change
        // of scale is sent however small.
        if (std::abs(last.width - area.width) < 8 && std::abs(last.height - area.height) < 8 && last.scale &&
            *last.scale == *area.scale) {
            return;
        }
    }
    viewports_[stream] = area;
    UpdateStream update;
    update.area = area;
    send(MessageType::updateStream, stream, body(update));
}

bool LinkStreams::takesInput(std::uint16_t stream) const {
    const auto found = streams_.find(stream);
    return found != streams_.end() && found->second.input;
}

bool LinkStreams::anyOpen() const {
    return std::any_of(streams_.begin(), streams_.end(),
                       [](const auto& entry) { return entry.second.state != State::ended; });
}

bool LinkStreams::anyReconnecting() const {
    return std::any_of(streams_.begin(), streams_.end(),
                       [](const auto& entry) { return entry.second.state == State::reconnecting; });
}

void LinkStreams::applyPrefs(const StreamPrefs& prefs) {
    // Remembers the pick until the host confirms it in applyState. With no open stream no update
    // goes out, so there would be no answer to wait for.
    if (anyOpen()) {
        sentPicture_ = prefs.picture.value_or(0);
    }
    for (const auto& [stream, record] : streams_) {
        if (record.state == State::ended) {
            continue;
        }
        UpdateStream update;
        update.area = areaToAsk(stream);
        // The update carries the exact size, so the size setViewport compares with has to follow.
        // An entry in areas_ also guarantees that update.area has a value.
        if (areas_.contains(stream)) {
            viewports_[stream] = *update.area;
        }
        if (record.source.kind == "window") {
            update.fit = false;
        }
        update.fps = prefs.fps;
        update.quality = prefs.quality;
        update.resolution = prefs.picture.value_or(0);
        send(MessageType::updateStream, stream, body(update));
    }
}

// Record and sizes stay; only the sink goes. It leaves the router before it is reset and
// forgotten.
void LinkStreams::dropSurface(std::uint16_t stream) {
    router_->remove(stream);
    if (auto found = surfaces_.find(stream); found != surfaces_.end()) {
        found->second->reset();
        surfaces_.erase(found);
    }
}

void LinkStreams::reopen(const StreamPrefs& prefs) {
    for (auto& [stream, record] : streams_) {
        if (record.state == State::ended) {
            continue;
        }
        // A surviving sink is kept under the same number and reset, so nothing of the former
        // session carries over; a missing one is made anew.
        auto sink = surfaces_[stream];
        if (!sink) {
            sink = makeSurface_(stream);
            surfaces_[stream] = sink;
        }
        sink->reset();
        router_->add(stream, sink);
        record.state = State::starting;
        send(MessageType::openStream, stream, body(openRequest(record.source, areaToAsk(stream), prefs)));
    }
}

bool LinkStreams::restart(std::uint16_t stream, const StreamPrefs& prefs) {
    const auto found = streams_.find(stream);
    if (found == streams_.end() || found->second.state != State::ended) {
        return false;
    }
    StreamInfo& record = found->second;
    // A reference into the map, so assigning the new sink also stores it. applyState and endAll
    // drop the sink when a stream ends, so a new one is the usual case.
    auto& sink = surfaces_[stream];
    if (!sink) {
        sink = makeSurface_(stream);
    }
    sink->reset();
    router_->add(stream, sink);
    record.state = State::starting;
    record.reason.reset();
    endedBefore_.erase(stream);
    send(MessageType::openStream, stream, body(openRequest(record.source, areaToAsk(stream), prefs)));
    return true;
}

// Notes the streams that had already ended when the session began. A number leaves endedBefore_
// once the host reports on it, or on restart, close or endAll.
void LinkStreams::sessionBegan() {
    for (const auto& [stream, record] : streams_) {
        if (record.state == State::ended) {
            endedBefore_.insert(stream);
        }
    }
}

bool LinkStreams::applyState(std::uint16_t stream, const StreamState& message,
                             std::optional<std::int64_t>& picture) {
    const auto found = streams_.find(stream);
    if (found == streams_.end()) {
        return false;
    }
    endedBefore_.erase(stream);
    StreamInfo& record = found->second;
    record.state = stateFromWord(message.state);
    record.reason = message.reason;
    // Fields the message leaves out keep their last value, and a size counts only when both sides
    // are there. The reason, by contrast, is replaced each time, so an old one doesn't linger.
    if (message.width && message.height) {
        record.width = *message.width;
        record.height = *message.height;
    }
    if (message.fps) {
        record.fps = message.fps;
    }
    if (message.quality) {
        record.quality = message.quality;
    }
    if (message.bitrate) {
        record.bitrate = message.bitrate;
    }
    // While a pick of our own is pending, the host's value isn't handed to the caller, as it may
    // predate the pick. After sending 1080, a report of 720 is passed over and 1080 clears the
    // wait; a later 720 then reaches `picture`.
    if (record.state == State::live && message.resolution) {
        if (!sentPicture_) {
            picture = message.resolution;
        } else if (*sentPicture_ == *message.resolution) {
            sentPicture_.reset();
        }
    }
    if (record.state == State::ended) {
        dropSurface(stream);
    }
    return true;
}

// Marks even streams that had ended earlier as "disconnected", the word
// markDisconnectedReconnecting looks for.
void LinkStreams::endAll() {
    for (auto& [stream, sink] : surfaces_) {
        sink->reset();
    }
    surfaces_.clear();
    router_->clear();
    for (auto& [stream, record] : streams_) {
        record.state = State::ended;
        record.reason = "disconnected";
    }
    // A closed link is connected again as a whole, which asks for these streams again.
    endedBefore_.clear();
}

// Ended streams stay ended, so reopen won't bring them back.
void LinkStreams::markReconnecting() {
    for (auto& [stream, record] : streams_) {
        if (record.state != State::ended) {
            record.state = State::reconnecting;
        }
    }
}

// Undoes endAll for a new connection. Has to run before reopen, which skips records still marked
// ended.
void LinkStreams::markDisconnectedReconnecting() {
    for (auto& [stream, record] : streams_) {
        if (record.reason == "disconnected") {
            record.state = State::reconnecting;
            record.reason.reset();
        }
    }
}

}  // namespace Pravio
