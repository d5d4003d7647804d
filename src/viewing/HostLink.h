#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/base/Bytes.h"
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
#include "viewing/HostConnection.h"
#include "viewing/HostLinkOwner.h"
#include "viewing/LinkCatalog.h"
#include "viewing/LinkPairing.h"
#include "viewing/LinkStreams.h"
#include "viewing/Redial.h"
#include "viewing/StreamInfo.h"
#include "viewing/StreamPrefs.h"
#include "viewing/StreamSink.h"

namespace Pravio {

class SerialQueue;
class VideoRouter;

// The viewer's link to one host: it dials with the device's client key (pinning the host's key when
// it has one), greets, reads framed messages, answers pings, hands video straight to each stream's
// sink on the network queue and brings everything else to the main thread. The link itself owns the
// connection, the phase and status, the welcome and what it tells its owner; its collaborators keep
// their own state: the catalog (LinkCatalog), pairing by code (LinkPairing), the stream records
// (LinkStreams), where to dial and for how long after a loss (Redial), and the video router on the
// network queue (VideoRouter).
//
// Everything is read and written on the main thread unless said otherwise; the published state is
// plain state, and its listeners (and the viewer's) are told after every change of it.
class HostLink : public std::enable_shared_from_this<HostLink> {
public:
    enum class Phase { connecting, pairing, connected, closed };

    using StreamInfo = Pravio::StreamInfo;
    using RequestedArea = LinkStreams::RequestedArea;

    static constexpr auto retryPeriod = Redial::period;
    static constexpr auto retryPause = Redial::pause;
    static constexpr auto unpairPause = std::chrono::milliseconds(300);
    // A host that finished TLS welcomes within its own handshake time or has failed the dial.
    static constexpr auto welcomeWait = std::chrono::seconds(10);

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
    // Asks again, in its place, for a stream that has ended; false unless the link is connected and
    // the stream's record has ended.
    bool restartStream(std::uint16_t stream);
    // Whether a stream ended before the host welcomed the link again, and may be asked for again
    // now (the host quit and came back, ending its streams before it went).
    bool canRestartStream(std::uint16_t stream) const;

    // Loss and reconnection.
    void lost(const std::string& reason);
    void retryTick();
    void reconnect();
    // The discovery resolved the link's service again.
    void foundAgain(const Found& found);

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
    const std::optional<Fingerprint>& pin() const { return pin_; }
    Phase phase() const { return phase_; }
    const std::string& status() const { return status_; }
    const std::string& name() const { return name_; }
    const std::optional<Welcome>& welcome() const { return welcome_; }
    const std::vector<DisplayInfo>& displays() const { return catalog_.displays(); }
    const std::vector<WindowInfo>& windows() const { return catalog_.windows(); }
    const std::vector<AppInfo>& apps() const { return catalog_.apps(); }
    const std::map<std::uint32_t, Bytes>& thumbnails() const { return catalog_.thumbnails(); }
    const std::map<std::uint32_t, Bytes>& displayThumbnails() const { return catalog_.displayThumbnails(); }
    const std::map<std::string, Bytes>& icons() const { return catalog_.icons(); }
    const std::optional<CursorShape>& cursorShape() const { return catalog_.cursorShape(); }
    bool textEditing() const { return catalog_.textEditing(); }
    // The pictures the interface shows: while the pictures are over their budget, these are kept
    // before the others.
    void showingPictures(std::set<PictureBudget::Key> shown) { catalog_.setShownPictures(std::move(shown)); }
    std::size_t pictureBytes() const { return catalog_.pictureBytes(); }
    bool pairingBusy() const { return pairing_.busy(); }
    const std::map<std::uint16_t, StreamInfo>& streams() const { return streams_.records(); }
    const std::optional<Fingerprint>& hostFingerprint() const { return hostFingerprint_; }
    const std::map<std::uint16_t, Area>& viewports() const { return streams_.viewports(); }
    const std::map<std::uint16_t, RequestedArea>& areas() const { return streams_.areas(); }
    std::uint16_t nextStream() const { return streams_.nextStream(); }
    const std::optional<std::int64_t>& sentPicture() const { return streams_.sentPicture(); }
    bool isRetrying() const { return redial_.running(); }
    bool hasConnection() const { return connection_ != nullptr; }

    // Told on the main queue after any change of the published state, once the call that made it
    // has returned (once for the changes of one turn); the viewer's listeners are told too. The
    // token removes the listener.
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
    void logLine(const std::string& text) const;
    void changed();
    HostConnection::Handlers connectionHandlers();
    // Readies the link for a new dial and gives its TLS options; none when the link closed instead.
    std::shared_ptr<TLSContext> startDialing();
    void dial(const Endpoint& endpoint, std::shared_ptr<TLSContext> tls);

    void connectionFailed(const std::shared_ptr<HostConnection>& connection, std::error_code error);
    void connectionReady(const std::shared_ptr<HostConnection>& connection, std::optional<Fingerprint> host);
    void noWelcome(const std::shared_ptr<HostConnection>& connection);
    void serviceMoved();
    void readerEnded(const std::shared_ptr<HostConnection>& connection, const Reader::End& end);

    void handleWelcome(const Bytes& body);
    void handleFarewell(const Bytes& body);
    void handlePairOutcome(const Bytes& body);
    void handleStreamState(std::uint16_t stream, const Bytes& body);
    void proofDerived(const std::optional<Pairing::Secret>& secret,
                      const std::optional<Pairing::Proof>& proof);
    void askToUnpair();
    bool endedByUnpairing(const std::shared_ptr<HostConnection>& connection);
    bool knowsHostKey() const;

    std::shared_ptr<StreamSink> makeSurface(std::uint16_t stream);
    StreamPrefs currentPrefs() const;

    ChangeListeners listeners_;
    const std::string key_;
    const std::weak_ptr<HostLinkOwner> owner_;
    Executor& main_;
    const std::shared_ptr<SerialQueue> queue_;
    const StreamSinkFactory makeSink_;
    const std::shared_ptr<VideoRouter> router_;
    const std::chrono::steady_clock::duration messageTimeLimit_;
    std::optional<Fingerprint> pin_;
    const bool pinIsUnusable_;

    Phase phase_ = Phase::connecting;
    std::string status_;
    std::string name_;
    std::optional<Welcome> welcome_;
    std::optional<Fingerprint> hostFingerprint_;
    std::shared_ptr<HostConnection> connection_;
    // Ends a dial whose host finished TLS and hasn't welcomed it yet.
    CancelHandle welcomeWait_;
    // The current connection has had no welcome yet.
    bool unwelcomed_ = false;
    // A change is waiting to be told on the main queue.
    bool changePending_ = false;
    // Set once this link asked a host that claimed to know this device, without proof, to unpair.
    bool askedToUnpair_ = false;
    // The connection a request to unpair went out on, and the dial without a pin that follows it.
    std::weak_ptr<HostConnection> unpairing_;
    CancelHandle unpairRedial_;

    LinkCatalog catalog_;
    LinkPairing pairing_;
    LinkStreams streams_;
    Redial redial_;
};

std::string phaseName(HostLink::Phase phase);

}  // namespace Pravio
