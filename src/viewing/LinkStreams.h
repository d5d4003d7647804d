#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shared/base/Bytes.h"
#include "shared/messages/Area.h"
#include "shared/messages/Source.h"
#include "shared/messages/StreamState.h"
#include "shared/wire/MessageType.h"
#include "viewing/StreamInfo.h"
#include "viewing/StreamPrefs.h"
#include "viewing/StreamSink.h"

namespace Pravio {

class VideoRouter;

// The streams one link opened: a record per stream for the interface, the sink its video goes to,
// the area last asked for and the area last sent, and the numbering. The host's messages about a
// stream and the link's loss and redial move the records between their states.
//
// Main thread only; the sinks reach the network queue through the video router.
class LinkStreams {
public:
    using State = StreamInfo::State;

    // The area last asked for by the interface, unrounded.
    struct RequestedArea {
        double width = 0;
        double height = 0;
        double scale = 0;
    };

    using Send = std::function<void(MessageType type, std::uint16_t stream, Bytes body)>;
    using MakeSurface = std::function<std::shared_ptr<StreamSink>(std::uint16_t stream)>;

    LinkStreams(std::shared_ptr<VideoRouter> router, Send send, MakeSurface makeSurface);

    LinkStreams(const LinkStreams&) = delete;
    LinkStreams& operator=(const LinkStreams&) = delete;

    // A new stream under the next free number, asked for at once; none when every number is taken.
    std::optional<std::uint16_t> open(const Source& source, const std::string& title, double width,
                                      double height, double scale, bool input, const StreamPrefs& prefs);
    void close(std::uint16_t stream);
    // Sends the area when it moved by 8 pixels or more, or its scale changed.
    void setViewport(std::uint16_t stream, double width, double height, double scale);
    bool takesInput(std::uint16_t stream) const;
    // Sends the preferences to every stream that hasn't ended.
    void applyPrefs(const StreamPrefs& prefs);
    void dropSurface(std::uint16_t stream);
    // Asks again, under their old numbers, for every stream that hasn't ended.
    void reopen(const StreamPrefs& prefs);
    // Asks again, under its number, for a stream that has ended; false when it hasn't or is gone.
    bool restart(std::uint16_t stream, const StreamPrefs& prefs);
    // A new session with the host began: the streams that ended before it may be asked for again.
    void sessionBegan();
    // Whether the stream ended before the host's current session began.
    bool endedBeforeThisSession(std::uint16_t stream) const { return endedBefore_.contains(stream); }

    // The host's report on a stream. Whether a record took it; `picture` gets the picture height
    // the preferences should follow, when the report gives one and none of ours is on its way.
    bool applyState(std::uint16_t stream, const StreamState& message, std::optional<std::int64_t>& picture);

    // The link closed: every sink is reset and released, every record ended as "disconnected".
    void endAll();
    // The link lost its connection: every stream that hasn't ended is reconnecting.
    void markReconnecting();
    // Connect again: the records the close marked "disconnected" are reconnecting again.
    void markDisconnectedReconnecting();
    bool anyReconnecting() const;
    bool anyOpen() const;

    const std::map<std::uint16_t, StreamInfo>& records() const { return streams_; }
    const std::map<std::uint16_t, Area>& viewports() const { return viewports_; }
    const std::map<std::uint16_t, RequestedArea>& areas() const { return areas_; }
    std::uint16_t nextStream() const { return nextStream_; }
    const std::optional<std::int64_t>& sentPicture() const { return sentPicture_; }
    std::shared_ptr<StreamSink> surface(std::uint16_t stream) const;

private:
    void send(MessageType type, std::uint16_t stream, const Bytes& body) const { send_(type, stream, body); }
    std::optional<Area> areaToAsk(std::uint16_t stream) const;

    const std::shared_ptr<VideoRouter> router_;
    const Send send_;
    const MakeSurface makeSurface_;
    std::map<std::uint16_t, StreamInfo> streams_;
    std::map<std::uint16_t, std::shared_ptr<StreamSink>> surfaces_;
    std::map<std::uint16_t, Area> viewports_;
    std::map<std::uint16_t, RequestedArea> areas_;
    std::set<std::uint16_t> endedBefore_;
    std::uint16_t nextStream_ = 1;
    std::optional<std::int64_t> sentPicture_;
};

}  // namespace Pravio
