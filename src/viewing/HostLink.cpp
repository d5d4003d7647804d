#include "viewing/HostLink.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

#include "shared/base/Base64URL.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/base/ThreadPool.h"
#include "shared/base/UTF8.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/Windows.h"
#include "shared/net/TCPLink.h"
#include "shared/net/TLSError.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "shared/wire/VideoConfig.h"
#include "viewing/GreetingName.h"
#include "viewing/HostConnection.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

const char* const keyMismatchText = "Answered with another key. Forget it and pair again.";

// The host cuts the names it keeps to this many characters; a name from a host is kept no longer,
// so a hostile one can't grow the saved hosts without end.
constexpr std::size_t maxHostNameCharacters = 256;

std::string cutHostName(std::string_view name) {
    return std::string(firstCharacters(name, maxHostNameCharacters));
}

Bytes jsonBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

template <class Record>
Bytes body(const Record& record) {
    return jsonBytes(encodeJSON(record));
}

// Halves away from zero, then the host's smallest useful picture.
Area roundedArea(double width, double height, double scale) {
    const auto side = [](double value) {
        const double rounded = std::round(value);
        return rounded >= 64 ? rounded : 64.0;
    };
    return Area{side(width), side(height), scale >= 0.25 ? scale : 0.25};
}

std::string endText(const Reader::End& end) {
    if (end.kind == Reader::End::Kind::tooBig) {
        return "too big: type " + std::to_string(end.header.rawType) + ", " +
               std::to_string(end.header.length) + " bytes";
    }
    return end.error ? "closed: " + end.error.message() : "closed";
}

// The wall-clock form of a moment on the main queue's clock, for log lines.
std::string clockText(Executor& main, Executor::Clock::time_point when) {
    const auto wall = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(when - main.now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

class DroppingSink final : public StreamSink {
public:
    void configure(const VideoConfig&) override {}
    void feed(Bytes, bool) override {}
    void reset() override {}
};

bool isUsableNalLengthSize(int size) {
    return size == 1 || size == 2 || size == 4;
}

}  // namespace

std::string phaseName(HostLink::Phase phase) {
    switch (phase) {
        case HostLink::Phase::connecting:
            return "connecting";
        case HostLink::Phase::pairing:
            return "pairing";
        case HostLink::Phase::connected:
            return "connected";
        case HostLink::Phase::closed:
            return "closed";
    }
    return "closed";
}

std::shared_ptr<HostLink> HostLink::make(const std::shared_ptr<HostLinkOwner>& owner, Found found,
                                         std::optional<Fingerprint> pin, std::string name,
                                         bool pinIsUnusable) {
    return std::make_shared<HostLink>(Passkey{}, owner, std::move(found), pin, std::move(name),
                                      pinIsUnusable);
}

HostLink::HostLink(Passkey, const std::shared_ptr<HostLinkOwner>& owner, Found found,
                   std::optional<Fingerprint> pin, std::string name, bool pinIsUnusable)
    : key_(found.key),
      owner_(owner),
      main_(owner->mainQueue()),
      queue_(owner->sharedQueue()),
      makeSink_(owner->sinkFactory()),
      found_(std::move(found)),
      pin_(pin),
      pinIsUnusable_(pinIsUnusable),
      name_(std::move(name)) {}

HostLink::~HostLink() {
    if (connection_) {
        connection_->cancel();
    }
}

void HostLink::logLine(const std::string& text) const {
    viewerLog(escapedForLog(key_) + ": " + text);
}

// Every change reaches the viewer's listeners too: the interface shows the catalog, thumbnails and
// cursor of a link through the viewer it listens to.
void HostLink::changed() {
    // A listener may let go of the last reference to the link; none is told once it is going.
    auto self = weak_from_this().lock();
    if (!self) {
        return;
    }
    listeners_.notify();
    if (auto owner = owner_.lock()) {
        owner->announceChange();
    }
}

void HostLink::announce() {
    changed();
}

std::optional<std::string> HostLink::hostID() const {
    if (welcome_) {
        return welcome_->hostID;
    }
    return found_.hostID;
}

std::string HostLink::platform() const {
    if (welcome_) {
        return welcome_->platform;
    }
    return found_.os.value_or("");
}

std::optional<DisplayInfo> HostLink::soleDisplay() const {
    if (phase_ != Phase::connected || displays_.size() != 1 || !windows_.empty() || !apps_.empty()) {
        return std::nullopt;
    }
    return displays_.front();
}

// Connection.

void HostLink::connect() {
    auto owner = owner_.lock();
    std::optional<Identity> identity = owner ? owner->clientIdentity() : std::nullopt;
    std::shared_ptr<TLSContext> tls =
        identity ? TCPLink::tlsOptions(identity->tls, pin_, false, {}) : nullptr;
    if (!tls) {
        status_ = "No Pravio key on this device.";
        phase_ = Phase::closed;
        announce();
        return;
    }
    if (pinIsUnusable_) {
        // A saved record whose fingerprint can't be read pins nothing we could check; trusting any
        // key instead would hand the saved name to whoever answers.
        close(keyMismatchText);
        return;
    }
    logLine("connecting to " + escapedForLog(found_.endpoint.description()) +
            (retryUntil_ ? " (reconnect)" : ""));
    status_.clear();
    phase_ = Phase::connecting;
    announce();

    std::weak_ptr<HostLink> weak = shared_from_this();
    Executor& main = main_;
    auto table = surfacesForQueue_;
    const std::string key = key_;
    HostConnection::Handlers handlers;
    handlers.onFailed = [weak, &main](HostConnection& connection, std::error_code error) {
        main.post([weak, connection = connection.weak_from_this(), error] {
            auto self = weak.lock();
            auto current = connection.lock();
            if (self && current) {
                self->connectionFailed(current, error);
            }
        });
    };
    handlers.onReady = [weak, &main](HostConnection& connection, std::optional<Fingerprint> host) {
        main.post([weak, connection = connection.weak_from_this(), host] {
            auto self = weak.lock();
            auto current = connection.lock();
            if (self && current) {
                self->connectionReady(current, host);
            }
        });
    };
    handlers.onEnd = [weak, &main](HostConnection& connection, const Reader::End& end) {
        main.post([weak, connection = connection.weak_from_this(), end] {
            auto self = weak.lock();
            auto current = connection.lock();
            if (self && current) {
                self->readerEnded(current, end);
            }
        });
    };
    handlers.onMessage = [weak, &main, table, key](HostConnection& connection, const Header& header,
                                                   Bytes body) {
        const auto type = messageTypeFromCode(header.rawType);
        if (!type) {
            return;
        }
        if (*type == MessageType::videoConfig || *type == MessageType::videoFrame) {
            std::shared_ptr<StreamSink> sink;
            {
                std::lock_guard lock(table->lock);
                if (const auto found = table->sinks.find(header.stream); found != table->sinks.end()) {
                    sink = found->second;
                }
            }
            if (*type == MessageType::videoFrame) {
                if (sink) {
                    sink->feed(std::move(body), header.isKeyframe());
                }
                return;
            }
            const auto config = VideoConfig::decode(body);
            if (!config) {
                viewerLog(escapedForLog(key) + ": stream " + std::to_string(header.stream) +
                          " video configuration does not decode; dropped");
                return;
            }
            if (!isUsableNalLengthSize(config->nalLengthSize)) {
                viewerLog(escapedForLog(key) + ": stream " + std::to_string(header.stream) +
                          " video configuration with NAL length size " +
                          std::to_string(config->nalLengthSize) + "; dropped");
                return;
            }
            if (sink) {
                sink->configure(*config);
            }
            return;
        }
        main.post([weak, connection = connection.weak_from_this(), type = *type, stream = header.stream,
                   body = std::move(body)] {
            auto self = weak.lock();
            auto current = connection.lock();
            if (self && current && self->connection_ == current) {
                self->handleMessage(type, stream, body);
            }
        });
    };

    tearDown();
    auto connection = HostConnection::make(*queue_, found_.endpoint, std::move(tls), std::move(handlers));
    connection_ = connection;
    connection->start();

    // Queued before anything else, so it is the first message the host reads once TLS is up.
    Greeting greeting(greetingName(), std::string(platformWord), std::string(PRAVIO_VERSION),
                      std::vector<std::string>{"hevc", "h264"},
                      std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus"});
    connection->send(frame(MessageType::greet, 0, false, body(greeting)));
}

void HostLink::connectionFailed(const std::shared_ptr<HostConnection>& connection, std::error_code error) {
    if (connection_ != connection) {
        return;
    }
    logLine("connection failed: " + error.message());
    if (error == TLSError::peerKeyRefused) {
        close(keyMismatchText);
    } else {
        lost("Couldn't connect.");
    }
}

void HostLink::connectionReady(const std::shared_ptr<HostConnection>& connection,
                               std::optional<Fingerprint> host) {
    if (connection_ != connection) {
        return;
    }
    hostFingerprint_ = host;
}

void HostLink::send(MessageType type, std::uint16_t stream, ByteView body) {
    if (!connection_) {
        return;
    }
    connection_->send(frame(type, stream, false, body), type == MessageType::farewell);
}

void HostLink::tearDown() {
    if (auto connection = std::exchange(connection_, nullptr)) {
        connection->cancel();
    }
}

void HostLink::close(const std::string& reason) {
    logLine("closed (" + (reason.empty() ? std::string("by this device") : escapedForLog(reason)) + ")");
    retryUntil_.reset();
    retryWork_.cancel();
    retryWork_ = {};
    tearDown();
    for (auto& [stream, surface] : surfaces_) {
        surface->reset();
    }
    surfaces_.clear();
    {
        std::lock_guard lock(surfacesForQueue_->lock);
        surfacesForQueue_->sinks.clear();
    }
    for (auto& [stream, record] : streams_) {
        record.state = "ended";
        record.reason = "disconnected";
    }
    status_ = reason;
    phase_ = Phase::closed;
    announce();
}

// Messages.

void HostLink::handleMessage(MessageType type, std::uint16_t stream, const Bytes& body) {
    const auto undecodable = [&](const char* what) {
        logLine(std::string(what) + " body does not decode; dropped");
    };
    switch (type) {
        case MessageType::welcome:
            handleWelcome(body);
            return;
        case MessageType::farewell:
            handleFarewell(body);
            return;
        case MessageType::pairOutcome:
            handlePairOutcome(body);
            return;
        case MessageType::displays:
            if (auto list = decodeJSON<Displays>(ByteView(body))) {
                displays_ = std::move(list->displays);
                pruneThumbnails();
            } else {
                undecodable("displays");
            }
            announce();
            return;
        case MessageType::windows:
            if (auto list = decodeJSON<Windows>(ByteView(body))) {
                windows_ = std::move(list->windows);
                pruneThumbnails();
                pruneIcons();
                changed();
            } else {
                undecodable("windows");
            }
            return;
        case MessageType::apps:
            if (auto list = decodeJSON<Apps>(ByteView(body))) {
                apps_ = std::move(list->apps);
                pruneIcons();
                changed();
            } else {
                undecodable("apps");
            }
            return;
        case MessageType::thumbnail:
        case MessageType::displayThumbnail: {
            auto thumbnail = parseThumbnail(body);
            if (!thumbnail) {
                undecodable("thumbnail");
                return;
            }
            const bool isWindow = type == MessageType::thumbnail;
            // Only ids of the host's latest lists are kept, so a host can't fill memory with ids.
            const bool listed =
                isWindow ? std::any_of(windows_.begin(), windows_.end(),
                                       [&](const WindowInfo& w) { return w.id == thumbnail->id; })
                         : std::any_of(displays_.begin(), displays_.end(),
                                       [&](const DisplayInfo& d) { return d.id == thumbnail->id; });
            if (!listed) {
                logLine(std::string(isWindow ? "window" : "display") + " thumbnail for unlisted id " +
                        std::to_string(thumbnail->id) + "; dropped");
                return;
            }
            (isWindow ? thumbnails_ : displayThumbnails_)[thumbnail->id] = std::move(thumbnail->image);
            changed();
            return;
        }
        case MessageType::appIcon: {
            auto icon = parseAppIcon(body);
            if (!icon) {
                undecodable("application icon");
                return;
            }
            const bool listed = std::any_of(apps_.begin(), apps_.end(),
                                            [&](const AppInfo& a) { return a.id == icon->appID; }) ||
                                std::any_of(windows_.begin(), windows_.end(),
                                            [&](const WindowInfo& w) { return w.appID == icon->appID; });
            if (!listed) {
                logLine("icon for unlisted application " + escapedForLog(icon->appID) + "; dropped");
                return;
            }
            icons_[icon->appID] = std::move(icon->image);
            changed();
            return;
        }
        case MessageType::cursorShape:
            if (auto shape = decodeJSON<CursorShape>(ByteView(body))) {
                if (cursorShape_ != shape) {
                    cursorShape_ = std::move(shape);
                    changed();
                }
            } else {
                undecodable("cursor shape");
            }
            return;
        case MessageType::pointer:
            return;
        case MessageType::textFocus:
            if (auto focus = decodeJSON<TextFocus>(ByteView(body))) {
                logLine(focus->editing ? "text focus in editable text" : "text focus not in text");
                if (focus->editing != textEditing_) {
                    textEditing_ = focus->editing;
                    changed();
                }
            } else {
                undecodable("text focus");
            }
            return;
        case MessageType::streamState:
            handleStreamState(stream, body);
            return;
        default:
            return;
    }
}

void HostLink::pruneThumbnails() {
    std::erase_if(thumbnails_, [&](const auto& entry) {
        return std::none_of(windows_.begin(), windows_.end(),
                            [&](const WindowInfo& w) { return w.id == entry.first; });
    });
    std::erase_if(displayThumbnails_, [&](const auto& entry) {
        return std::none_of(displays_.begin(), displays_.end(),
                            [&](const DisplayInfo& d) { return d.id == entry.first; });
    });
}

void HostLink::pruneIcons() {
    std::set<std::string> listed;
    for (const auto& app : apps_) {
        listed.insert(app.id);
    }
    for (const auto& window : windows_) {
        listed.insert(window.appID);
    }
    std::erase_if(icons_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

bool HostLink::knowsHostKey() const {
    if (!hostFingerprint_) {
        return false;
    }
    // The handshake only lets a pinned link reach a host whose key is the pin.
    if (pin_) {
        return true;
    }
    const auto owner = owner_.lock();
    if (!owner) {
        return false;
    }
    const std::string fingerprint = Base64URL::encode(*hostFingerprint_);
    return std::any_of(owner->saved().begin(), owner->saved().end(),
                       [&](const SavedHost& host) { return host.fingerprint == fingerprint; });
}

void HostLink::handleWelcome(const Bytes& bytes) {
    auto decoded = decodeJSON<Welcome>(ByteView(bytes));
    if (!decoded) {
        logLine("welcome body does not decode; ignored");
        return;
    }
    if (decoded->protocol != protocolVersion) {
        logLine("welcome speaks protocol " + std::to_string(decoded->protocol) + "; ignored");
        return;
    }
    decoded->name = cutHostName(decoded->name);
    welcome_ = std::move(decoded);
    name_ = welcome_->name;
    const Welcome& welcome = *welcome_;
    if (hostFingerprint_ && Pravio::hostID(*hostFingerprint_) != welcome.hostID) {
        close(name_ + " sent an ID that doesn't match its key.");
        return;
    }
    logLine("welcome from " + escapedForLog(name_) + " (" + escapedForLog(welcome.platform) + "), paired " +
            (welcome.paired ? "true" : "false"));
    auto owner = owner_.lock();
    if (welcome.paired) {
        if (owner && owner->isForgotten(welcome.hostID)) {
            logLine(escapedForLog(name_) + " still has this device paired; asking it to unpair");
            owner->markForgotten(welcome.hostID, false);
            askToUnpair();
            changed();
            return;
        }
        if (!knowsHostKey()) {
            // A claim alone proves nothing: only a key this device pinned or saved, or the code, does.
            if (askedToUnpair_) {
                logLine(escapedForLog(name_) + " again claims this device is paired without proof");
                close("Pairing failed.");
                return;
            }
            logLine(escapedForLog(name_) +
                    " says this device is paired, but its key was never saved here; "
                    "asking it to unpair");
            askToUnpair();
            changed();
            return;
        }
        phase_ = Phase::connected;
        status_.clear();
        const bool reconnecting = std::any_of(streams_.begin(), streams_.end(), [](const auto& entry) {
            return entry.second.state == "reconnecting";
        });
        if (retryUntil_ || reconnecting) {
            reopenStreams();
        }
        if (hostFingerprint_ && owner) {
            owner->saveHost({Pravio::hostID(*hostFingerprint_), welcome.name,
                             Base64URL::encode(*hostFingerprint_), welcome.platform});
        }
    } else {
        phase_ = Phase::pairing;
        status_.clear();
    }
    announce();
}

void HostLink::askToUnpair() {
    askedToUnpair_ = true;
    send(MessageType::farewell, 0, body(Farewell{"removed", std::nullopt}));
    main_.postAfter(unpairPause, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->phase_ == Phase::closed) {
            return;
        }
        self->tearDown();
        self->pin_.reset();
        self->hostFingerprint_.reset();
        self->connect();
    });
}

void HostLink::handleFarewell(const Bytes& bytes) {
    const auto farewell = decodeJSON<Farewell>(ByteView(bytes));
    std::string line = "goodbye " + (farewell ? escapedForLog(farewell->reason) : std::string("?"));
    if (farewell && farewell->message) {
        line += " " + escapedForLog(*farewell->message);
    }
    logLine(line);
    if (!farewell) {
        lost(name_ + " ended the session.");
        return;
    }
    const std::string& reason = farewell->reason;
    if (reason == "removed") {
        if (welcome_) {
            if (auto owner = owner_.lock()) {
                owner->forget(welcome_->hostID);
            }
        }
        retryUntil_.reset();
        close(name_ + " removed this device. Pair again to connect.");
    } else if (reason == "disconnected") {
        close(farewell->message.value_or(name_ + " disconnected this device."));
    } else if (reason == "pairingClosed" || reason == "version") {
        close(farewell->message.value_or(name_ + " isn't taking new devices."));
    } else if (reason == "quit") {
        lost("Pravio quit on " + name_ + ".");
    } else if (reason == "busy") {
        lost(name_ + " stopped sharing.");
    } else {
        lost(farewell->message.value_or(name_ + " ended the session."));
    }
}

void HostLink::handleStreamState(std::uint16_t stream, const Bytes& bytes) {
    const auto message = decodeJSON<StreamState>(ByteView(bytes));
    if (!message) {
        logLine("stream state body does not decode; dropped");
        return;
    }
    const auto found = streams_.find(stream);
    if (found == streams_.end()) {
        return;
    }
    StreamInfo& record = found->second;
    record.state = message->state;
    record.reason = message->reason;
    if (message->width && message->height) {
        record.width = *message->width;
        record.height = *message->height;
    }
    if (message->fps) {
        record.fps = message->fps;
    }
    if (message->quality) {
        record.quality = message->quality;
    }
    if (message->bitrate) {
        record.bitrate = message->bitrate;
    }
    if (message->state == "live" && message->resolution) {
        const std::int64_t resolution = *message->resolution;
        if (!sentPicture_) {
            const bool preset = std::find(std::begin(resolutionChoices), std::end(resolutionChoices),
                                          resolution) != std::end(resolutionChoices);
            auto owner = owner_.lock();
            if (preset && owner && owner->prefs().picture.value_or(0) != resolution) {
                StreamPrefs prefs = owner->prefs();
                prefs.picture = resolution;
                owner->setPrefs(prefs);
            }
        } else if (*sentPicture_ == resolution) {
            sentPicture_.reset();
        }
    }
    if (message->state == "ended") {
        dropSurface(stream);
    }
    std::string line = "stream " + std::to_string(stream) + " " + escapedForLog(message->state);
    if (message->reason) {
        line += " (" + escapedForLog(*message->reason) + ")";
    }
    if (message->width) {
        line +=
            " " + std::to_string(*message->width) + "\u00D7" + std::to_string(message->height.value_or(0));
    }
    logLine(line);
    announce();
}

// Pairing.

void HostLink::submitCode(const std::string& code) {
    auto owner = owner_.lock();
    if (phase_ != Phase::pairing || pairingBusy_ || !hostFingerprint_ || !owner) {
        return;
    }
    const auto identity = owner->clientIdentity();
    if (!identity) {
        return;
    }
    const auto digits = Pairing::normalize(code);
    if (!digits) {
        status_ = "A code has 8 digits.";
        announce();
        return;
    }
    pairingBusy_ = true;
    status_.clear();
    announce();

    Bytes nonce;
    if (welcome_ && welcome_->nonce) {
        nonce = Base64URL::decode(*welcome_->nonce).value_or(Bytes{});
    }
    // 150000 PBKDF2 rounds: never on the main thread. The work gets copies and holds the link weakly.
    globalQueue()->post([weak = weak_from_this(), &main = main_, digits = *digits, nonce = std::move(nonce),
                         host = *hostFingerprint_, client = identity->fingerprint] {
        const auto secret = Pairing::secret(digits, nonce, host, client);
        const auto proof = secret ? Pairing::clientProof(*secret, host, client) : std::nullopt;
        main.post([weak, secret, proof] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!secret || !proof) {
                // Nothing can be sent; leave the form usable again.
                self->pairingBusy_ = false;
                self->status_ = "Pairing failed.";
                self->announce();
                return;
            }
            self->sendPairProof(*secret, *proof);
        });
    });
}

void HostLink::sendPairProof(const Pairing::Secret& secret, const Pairing::Proof& proof) {
    pendingKey_ = secret;
    send(MessageType::pair, 0, body(Pair{Base64URL::encode(proof)}));
}

void HostLink::handlePairOutcome(const Bytes& bytes) {
    pairingBusy_ = false;
    const auto outcome = decodeJSON<PairOutcome>(ByteView(bytes));
    if (!outcome) {
        logLine("pairing outcome body does not decode; dropped");
        changed();
        return;
    }
    if (outcome->ok) {
        auto owner = owner_.lock();
        const auto identity = owner ? owner->clientIdentity() : std::nullopt;
        const auto proof = outcome->proof ? Base64URL::decode(*outcome->proof) : std::nullopt;
        const bool proved = pendingKey_ && hostFingerprint_ && identity && proof &&
                            Pairing::verifyProof(*proof, *pendingKey_, *hostFingerprint_,
                                                 identity->fingerprint, Pairing::ProofKind::host);
        if (!proved) {
            close(name_ + " couldn't prove it knows the code.");
            return;
        }
        pendingKey_.reset();
        // Saved under the ID of the key the handshake proved, whatever ID the outcome claims.
        const std::string provedID = Pravio::hostID(*hostFingerprint_);
        if (outcome->hostID && *outcome->hostID != provedID) {
            logLine("pairing outcome names host ID " + escapedForLog(*outcome->hostID) + ", but its key is " +
                    provedID);
        }
        owner->saveHost({provedID, outcome->name ? cutHostName(*outcome->name) : name_,
                         Base64URL::encode(*hostFingerprint_),
                         welcome_ ? std::optional<std::string>(welcome_->platform) : std::nullopt});
        phase_ = Phase::connected;
        status_.clear();
        announce();
        return;
    }
    const std::string reason = outcome->reason.value_or("");
    if (reason == "wrong") {
        status_ = "That code is wrong.";
        announce();
    } else if (reason == "expired") {
        close("The code expired. Connect again for a new one.");
    } else if (reason == "locked") {
        close("Too many wrong codes. Connect again for a new one.");
    } else {
        close("Pairing failed.");
    }
}

// Streams.

StreamPrefs HostLink::currentPrefs() const {
    if (auto owner = owner_.lock()) {
        return owner->prefs();
    }
    return {};
}

std::shared_ptr<StreamSink> HostLink::makeSurface(std::uint16_t stream) {
    auto onDecodeTrouble = [weak = weak_from_this(), &main = main_, stream] {
        main.post([weak, stream] {
            if (auto self = weak.lock()) {
                self->requestKeyframe(stream);
            }
        });
    };
    std::shared_ptr<StreamSink> sink = makeSink_ ? makeSink_(*queue_, std::move(onDecodeTrouble)) : nullptr;
    return sink ? sink : std::make_shared<DroppingSink>();
}

void HostLink::registerSurface(std::uint16_t stream, std::shared_ptr<StreamSink> surface) {
    std::lock_guard lock(surfacesForQueue_->lock);
    surfacesForQueue_->sinks[stream] = std::move(surface);
}

void HostLink::unregisterSurface(std::uint16_t stream) {
    std::lock_guard lock(surfacesForQueue_->lock);
    surfacesForQueue_->sinks.erase(stream);
}

std::shared_ptr<StreamSink> HostLink::surfaceForQueue(std::uint16_t stream) const {
    std::lock_guard lock(surfacesForQueue_->lock);
    const auto found = surfacesForQueue_->sinks.find(stream);
    return found == surfacesForQueue_->sinks.end() ? nullptr : found->second;
}

std::shared_ptr<StreamSink> HostLink::surface(std::uint16_t stream) const {
    const auto found = surfaces_.find(stream);
    return found == surfaces_.end() ? nullptr : found->second;
}

bool HostLink::inputAllowed(const Source& source) const {
    if (source.kind != "display") {
        return true;
    }
    const auto match = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayInfo& display) {
        if (!source.display) {
            return display.id == 0 || display.primary;
        }
        return display.id == *source.display || (*source.display == 0 && display.primary);
    });
    return match == displays_.end() || match->input.value_or(true);
}

std::optional<std::uint16_t> HostLink::openStream(const Source& source, const std::string& title,
                                                  double width, double height, double scale) {
    if (phase_ != Phase::connected) {
        return std::nullopt;
    }
    // After a wrap the counter skips numbers still in use, so two streams never share one.
    std::optional<std::uint16_t> number;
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
    auto surface = makeSurface(stream);
    surfaces_[stream] = surface;
    registerSurface(stream, surface);

    StreamInfo record;
    record.source = source;
    record.title = title;
    record.state = "starting";
    record.input = inputAllowed(source);
    streams_[stream] = record;

    const Area area = roundedArea(width, height, scale);
    viewports_[stream] = area;
    areas_[stream] = {width, height, scale};

    const StreamPrefs prefs = currentPrefs();
    OpenStream request;
    request.source = source;
    request.area = area;
    if (source.kind == "window") {
        request.fit = false;
    }
    request.fps = prefs.fps;
    request.quality = prefs.quality;
    if (prefs.picture && *prefs.picture > 0) {
        request.resolution = prefs.picture;
    }
    send(MessageType::openStream, stream, body(request));
    announce();
    return stream;
}

void HostLink::closeStream(std::uint16_t stream) {
    send(MessageType::closeStream, stream, {});
    unregisterSurface(stream);
    if (auto found = surfaces_.find(stream); found != surfaces_.end()) {
        found->second->reset();
        surfaces_.erase(found);
    }
    streams_.erase(stream);
    viewports_.erase(stream);
    areas_.erase(stream);
    announce();
}

void HostLink::setViewport(std::uint16_t stream, double width, double height, double scale) {
    if (!streams_.contains(stream)) {
        return;
    }
    if (!(width >= 64) || !(height >= 64)) {
        return;
    }
    areas_[stream] = {width, height, scale};
    const Area area = roundedArea(width, height, scale);
    if (const auto old = viewports_.find(stream); old != viewports_.end()) {
        const Area& last = old->second;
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

void HostLink::sendInput(const Input& input, std::uint16_t stream) {
    const auto found = streams_.find(stream);
    if (found == streams_.end() || !found->second.input) {
        return;
    }
    send(MessageType::input, stream, body(input));
}

void HostLink::requestKeyframe(std::uint16_t stream) {
    send(MessageType::requestKeyframe, stream, {});
}

void HostLink::applyPrefs() {
    const StreamPrefs prefs = currentPrefs();
    const auto notEnded = [](const auto& entry) { return entry.second.state != "ended"; };
    if (std::any_of(streams_.begin(), streams_.end(), notEnded)) {
        sentPicture_ = prefs.picture.value_or(0);
    }
    for (const auto& [stream, record] : streams_) {
        if (record.state == "ended") {
            continue;
        }
        UpdateStream update;
        if (const auto asked = areas_.find(stream); asked != areas_.end()) {
            update.area = roundedArea(asked->second.width, asked->second.height, asked->second.scale);
            viewports_[stream] = *update.area;
        } else if (const auto last = viewports_.find(stream); last != viewports_.end()) {
            update.area = last->second;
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

void HostLink::dropSurface(std::uint16_t stream) {
    unregisterSurface(stream);
    if (auto found = surfaces_.find(stream); found != surfaces_.end()) {
        found->second->reset();
        surfaces_.erase(found);
    }
}

void HostLink::reopenStreams() {
    retryUntil_.reset();
    const StreamPrefs prefs = currentPrefs();
    for (auto& [stream, record] : streams_) {
        if (record.state == "ended") {
            continue;
        }
        auto surface = surfaces_[stream];
        if (!surface) {
            surface = makeSurface(stream);
            surfaces_[stream] = surface;
        }
        surface->reset();
        registerSurface(stream, surface);
        record.state = "starting";

        OpenStream request;
        request.source = record.source;
        if (const auto asked = areas_.find(stream); asked != areas_.end()) {
            request.area = roundedArea(asked->second.width, asked->second.height, asked->second.scale);
        } else if (const auto last = viewports_.find(stream); last != viewports_.end()) {
            request.area = last->second;
        }
        if (record.source.kind == "window") {
            request.fit = false;
        }
        request.fps = prefs.fps;
        request.quality = prefs.quality;
        if (prefs.picture && *prefs.picture > 0) {
            request.resolution = prefs.picture;
        }
        send(MessageType::openStream, stream, body(request));
    }
}

// Loss and reconnection.

void HostLink::lost(const std::string& reason) {
    const bool wasLive = phase_ == Phase::connected || retryUntil_.has_value();
    logLine("lost (" + escapedForLog(reason) + "); was live " + (wasLive ? "true" : "false") +
            ", retry until " + (retryUntil_ ? clockText(main_, *retryUntil_) : std::string("-")));
    if (!wasLive || (!pin_ && !hostFingerprint_)) {
        close(reason);
        return;
    }
    tearDown();
    if (!retryUntil_) {
        retryUntil_ = main_.now() + retryPeriod;
    }
    if (!(main_.now() < *retryUntil_)) {
        close(reason);
        return;
    }
    for (auto& [stream, record] : streams_) {
        if (record.state != "ended") {
            record.state = "reconnecting";
        }
    }
    status_ = "Reconnecting to " + name_ + "\u2026";
    phase_ = Phase::connecting;
    announce();
    if (!pin_) {
        pin_ = hostFingerprint_;
    }
    retryWork_.cancel();
    retryWork_ = main_.postAfter(retryPause, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->retryTick();
        }
    });
}

void HostLink::retryTick() {
    if (!retryUntil_ || connection_) {
        return;
    }
    connect();
}

void HostLink::readerEnded(const std::shared_ptr<HostConnection>& connection, const Reader::End& end) {
    if (connection_ != connection) {
        return;
    }
    logLine("connection ended (" + endText(end) + ")");
    if (end.kind == Reader::End::Kind::tooBig) {
        close("That isn't a Pravio device.");
        return;
    }
    if (phase_ != Phase::closed) {
        lost(name_ + " closed the connection.");
    }
}

void HostLink::reconnect() {
    for (auto& [stream, record] : streams_) {
        if (record.reason == "disconnected") {
            record.state = "reconnecting";
            record.reason.reset();
        }
    }
    connect();
}

}  // namespace Pravio
