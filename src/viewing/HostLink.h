#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/ChangeListeners.h"
#include "shared/base/Executor.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/AppInfo.h"
#include "shared/messages/Area.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Input.h"
#include "shared/messages/Source.h"
#include "shared/messages/Welcome.h"
#include "shared/messages/WindowInfo.h"
#include "shared/net/Reader.h"
#include "shared/wire/MessageType.h"
#include "viewing/Found.h"
#include "viewing/HostLinkOwner.h"
#include "viewing/StreamPrefs.h"
#include "viewing/StreamSink.h"

namespace Pravio {

class HostConnection;
class SerialQueue;

// The viewer's link to one host: it dials with the device's client key (pinning the host's key when
// it has one), greets, reads framed messages, answers pings, hands video straight to each stream's
// sink on the network queue and brings everything else to the main thread, where it keeps the
// host's state for the interface: phase and status, the catalog with thumbnails and icons, the
// cursor, text focus and one record per stream. It pairs by code, numbers and asks for streams,
// and after a loss of a live session dials the same key again for two minutes.
//
// Everything is read and written on the main thread unless said otherwise; the published state is
// plain state, and its listeners (and the viewer's) are told after every change of it.
class HostLink : public std::enable_shared_from_this<HostLink> {
public:
    enum class Phase { connecting, pairing, connected, closed };

    // The viewer's record of one stream.
    struct StreamInfo {
        Source source;
        std::string title;
        std::string state;  // "starting", "live", "ended", or "reconnecting" while the link redials
        std::optional<std::string> reason;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::optional<std::int64_t> fps;
        std::optional<std::string> quality;
        std::optional<std::int64_t> bitrate;
        bool input = true;  // whether the viewer sends input for it

        friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
    };

    // The area last asked for by the interface, unrounded.
    struct RequestedArea {
        double width = 0;
        double height = 0;
        double scale = 0;
    };

    static constexpr auto retryPeriod = std::chrono::seconds(120);
    static constexpr auto retryPause = std::chrono::milliseconds(1500);
    static constexpr auto unpairPause = std::chrono::milliseconds(300);

    // A pin that is there but can't be a fingerprint (a saved record that is damaged) is passed as
    // pinIsUnusable: such a host is refused as if it had shown another key.
    static std::shared_ptr<HostLink> make(const std::shared_ptr<HostLinkOwner>& owner, Found found,
                                          std::optional<Fingerprint> pin, std::string name,
                                          bool pinIsUnusable = false);
    ~HostLink();

    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    void connect();
    void send(MessageType type, std::uint16_t stream, ByteView body);
    void close(const std::string& reason);
    void tearDown();

    // Pairing: the user typed a code (spaces, hyphens and no-break spaces are skipped).
    void submitCode(const std::string& code);

    // Streams. openStream gives none when the link is not connected.
    std::optional<std::uint16_t> openStream(const Source& source, const std::string& title, double width,
                                            double height, double scale);
    void closeStream(std::uint16_t stream);
    void setViewport(std::uint16_t stream, double width, double height, double scale);
    void sendInput(const Input& input, std::uint16_t stream);
    void requestKeyframe(std::uint16_t stream);
    void applyPrefs();
    void dropSurface(std::uint16_t stream);
    void reopenStreams();

    // Loss and reconnection.
    void lost(const std::string& reason);
    void retryTick();
    void reconnect();

    // The host ID of the welcome once one arrived, else the service's TXT id.
    std::optional<std::string> hostID() const;
    // The welcome's platform, else the service's TXT os, else empty.
    std::string platform() const;
    // The one display of a connected host that offers nothing else, which can be opened at once.
    std::optional<DisplayInfo> soleDisplay() const;

    // Network queue: the sink of a stream, or none.
    std::shared_ptr<StreamSink> surfaceForQueue(std::uint16_t stream) const;
    // Main thread: the sink of a stream (the surface its view shows), or none.
    std::shared_ptr<StreamSink> surface(std::uint16_t stream) const;

    // Published state.
    const std::string& key() const { return key_; }
    const std::string& id() const { return key_; }
    const Found& found() const { return found_; }
    const std::optional<Fingerprint>& pin() const { return pin_; }
    Phase phase() const { return phase_; }
    const std::string& status() const { return status_; }
    const std::string& name() const { return name_; }
    const std::optional<Welcome>& welcome() const { return welcome_; }
    const std::vector<DisplayInfo>& displays() const { return displays_; }
    const std::vector<WindowInfo>& windows() const { return windows_; }
    const std::vector<AppInfo>& apps() const { return apps_; }
    const std::map<std::uint32_t, Bytes>& thumbnails() const { return thumbnails_; }
    const std::map<std::uint32_t, Bytes>& displayThumbnails() const { return displayThumbnails_; }
    const std::map<std::string, Bytes>& icons() const { return icons_; }
    const std::optional<CursorShape>& cursorShape() const { return cursorShape_; }
    bool textEditing() const { return textEditing_; }
    bool pairingBusy() const { return pairingBusy_; }
    const std::map<std::uint16_t, StreamInfo>& streams() const { return streams_; }
    const std::optional<Fingerprint>& hostFingerprint() const { return hostFingerprint_; }
    const std::map<std::uint16_t, Area>& viewports() const { return viewports_; }
    const std::map<std::uint16_t, RequestedArea>& areas() const { return areas_; }
    std::uint16_t nextStream() const { return nextStream_; }
    const std::optional<std::int64_t>& sentPicture() const { return sentPicture_; }
    bool isRetrying() const { return retryUntil_.has_value(); }
    bool hasConnection() const { return connection_ != nullptr; }

    // Told on the main thread after any change of the published state; the viewer's listeners
    // are told too. The token removes the listener.
    int addListener(ChangeListeners::Listener listener) { return listeners_.add(std::move(listener)); }
    void removeListener(int token) { listeners_.remove(token); }

    // Main thread; queued by the reader for every message but ping and video.
    void handleMessage(MessageType type, std::uint16_t stream, const Bytes& body);

private:
    struct Passkey {};

public:
    HostLink(Passkey, const std::shared_ptr<HostLinkOwner>& owner, Found found,
             std::optional<Fingerprint> pin, std::string name, bool pinIsUnusable);

private:
    // The copy of the sinks that the network queue reads, under its own lock held for one lookup.
    struct SurfaceTable {
        mutable std::mutex lock;
        std::map<std::uint16_t, std::shared_ptr<StreamSink>> sinks;
    };

    void logLine(const std::string& text) const;
    void changed();
    void announce();
    Executor& mainQueue() const { return main_; }

    void connectionFailed(const std::shared_ptr<HostConnection>& connection, std::error_code error);
    void connectionReady(const std::shared_ptr<HostConnection>& connection, std::optional<Fingerprint> host);
    void readerEnded(const std::shared_ptr<HostConnection>& connection, const Reader::End& end);

    void handleWelcome(const Bytes& body);
    void handleFarewell(const Bytes& body);
    void handlePairOutcome(const Bytes& body);
    void handleStreamState(std::uint16_t stream, const Bytes& body);
    void askToUnpair();
    void sendPairProof(const Pairing::Secret& secret, const Pairing::Proof& proof);
    bool knowsHostKey() const;

    std::shared_ptr<StreamSink> makeSurface(std::uint16_t stream);
    void registerSurface(std::uint16_t stream, std::shared_ptr<StreamSink> surface);
    void unregisterSurface(std::uint16_t stream);
    StreamPrefs currentPrefs() const;
    bool inputAllowed(const Source& source) const;
    void pruneThumbnails();
    void pruneIcons();

    ChangeListeners listeners_;
    const std::string key_;
    const std::weak_ptr<HostLinkOwner> owner_;
    Executor& main_;
    const std::shared_ptr<SerialQueue> queue_;
    const StreamSinkFactory makeSink_;
    const Found found_;
    std::optional<Fingerprint> pin_;
    const bool pinIsUnusable_;

    Phase phase_ = Phase::connecting;
    std::string status_;
    std::string name_;
    std::optional<Welcome> welcome_;
    std::vector<DisplayInfo> displays_;
    std::vector<WindowInfo> windows_;
    std::vector<AppInfo> apps_;
    std::map<std::uint32_t, Bytes> thumbnails_;
    std::map<std::uint32_t, Bytes> displayThumbnails_;
    std::map<std::string, Bytes> icons_;
    std::optional<CursorShape> cursorShape_;
    bool textEditing_ = false;
    bool pairingBusy_ = false;
    std::map<std::uint16_t, StreamInfo> streams_;
    std::optional<Fingerprint> hostFingerprint_;
    std::map<std::uint16_t, std::shared_ptr<StreamSink>> surfaces_;
    std::map<std::uint16_t, Area> viewports_;
    std::map<std::uint16_t, RequestedArea> areas_;
    std::uint16_t nextStream_ = 1;
    const std::shared_ptr<SurfaceTable> surfacesForQueue_ = std::make_shared<SurfaceTable>();
    std::shared_ptr<HostConnection> connection_;
    std::optional<Pairing::Secret> pendingKey_;
    std::optional<Executor::Clock::time_point> retryUntil_;
    CancelHandle retryWork_;
    std::optional<std::int64_t> sentPicture_;
    // Set once this link asked a host that claimed to know this device, without proof, to unpair.
    bool askedToUnpair_ = false;
};

std::string phaseName(HostLink::Phase phase);

}  // namespace Pravio
