/*
 * Takes one host's link through its phases on the main queue, while the connection it dials works
 * on the network queue. startDialing prepares a dial and dial makes the connection, whose handlers
 * post events back together with the connection they came from; events of a connection that is no
 * longer connection_ are ignored. A loss goes to lost, which either closes the link or schedules
 * another connect through redial_. Messages that the router takes stay off the main queue. Changes
 * gather in changed, which tells the listeners in a later turn.
 */
#include "viewing/HostLink.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/SerialQueue.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/StreamState.h"
#include "shared/net/TCPLink.h"
#include "shared/net/TLSError.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "viewing/CatalogMailbox.h"
#include "viewing/GreetingName.h"
#include "viewing/OfferedCodecs.h"
#include "viewing/VideoRouter.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

const char* const keyMismatchText = "Answered with another key. Forget it and pair again.";

template <class Record>
Bytes body(const Record& record) {
    const std::string text = encodeJSON(record);
    return Bytes(text.begin(), text.end());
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
    // The two clocks share no zero point, so the distance from the queue's present time is added
    // to the wall clock: a moment 30 s ahead at 12:00:00 gives 12:00:30.
    const auto wall = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(when - main.now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Used when no real sink can be made, so a stream still has a sink to feed and its video goes
// nowhere.
class DroppingSink final : public StreamSink {
public:
    void configure(const VideoConfig&) override {}
    void feed(Bytes, bool) override {}
    void reset() override {}
};

// Runs `work` on the main queue with the link and the connection, when both are still there.
template <class Work>
void onMain(Executor& main, const std::weak_ptr<HostLink>& link, HostConnection& connection, Work work) {
    // Only weak references wait in the queue, so a posted event keeps neither object alive; once
    // locked, both stay until the work is done. Whether the connection is still the current one is
    // left to the work.
    main.post([link, connection = connection.weak_from_this(), work = std::move(work)]() mutable {
        auto self = link.lock();
        auto current = connection.lock();
        if (self && current) {
            work(*self, current);
        }
    });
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
    // Reached only by a value outside the listed phases. Leaving out a default case lets compilers
    // warn when a new phase has none.
    return "closed";
}

std::shared_ptr<HostLink> HostLink::make(const std::shared_ptr<HostLinkOwner>& owner, Found found,
                                         std::optional<Fingerprint> pin, std::string name,
                                         bool pinIsUnusable) {
    return std::make_shared<HostLink>(Passkey{}, owner, std::move(found), pin, std::move(name),
                                      pinIsUnusable);
}

// Members are initialized in the order the class declares them, so key_ and router_, which read
// found.key, must stay declared before redial_, which moves found away. The callbacks capture a
// plain this because weak_from_this gives nothing until the constructor is done. The owner must
// not be null here; later it is locked at each use and may be gone.
HostLink::HostLink(Passkey, const std::shared_ptr<HostLinkOwner>& owner, Found found,
                   std::optional<Fingerprint> pin, std::string name, bool pinIsUnusable)
    : key_(found.key),
      owner_(owner),
      main_(owner->mainQueue()),
      queue_(owner->sharedQueue()),
      makeSink_(owner->sinkFactory()),
      router_(std::make_shared<VideoRouter>(found.key)),
      messageTimeLimit_(owner->messageTimeLimit()),
      pin_(pin),
      pinIsUnusable_(pinIsUnusable),
      name_(std::move(name)),
      streams_(
          router_, [this](MessageType type, std::uint16_t stream, Bytes bytes) { send(type, stream, bytes); },
          [this](std::uint16_t stream) { return makeSurface(stream); }),
      redial_(std::move(found), main_, owner->serviceLookup(), [this] { serviceMoved(); }) {}

HostLink::~HostLink() {
    if (connection_) {
        // cancel posts to the network queue with a reference of its own, so the connection lives
        // on there until it has closed and nothing here has to wait.
        connection_->cancel();
    }
}

// The key is escaped here, but the text is logged as it stands, so callers must escape any words
// of the host in it.
void HostLink::logLine(const std::string& text) const {
    viewerLog(escapedForLog(key_) + ": " + text);
}

// Every change reaches the viewer's listeners too: the interface shows the catalog, thumbnails and
// cursor of a link through the viewer it listens to. The listeners are told on the main queue once
// the call that made the change has returned, once for all changes of that turn: a listener that
// acts on the link (opens a stream when it is connected) never runs inside the link's own calls.
void HostLink::changed() {
    if (changePending_) {
        return;
    }
    changePending_ = true;
    main_.post([weak = weak_from_this()] {
        // A listener may let go of the last reference to the link; none is told once it is going.
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared before the listeners run, so a change that one of them makes posts a new notice
        // instead of being swallowed.
        self->changePending_ = false;
        self->listeners_.notify();
        if (auto owner = self->owner_.lock()) {
            owner->announceChange();
        }
    });
}

// What the host said in its welcome wins over what discovery advertised, which may be absent.
std::optional<std::string> HostLink::hostID() const {
    if (welcome_) {
        return welcome_->hostID;
    }
    return redial_.found().hostID;
}

std::string HostLink::platform() const {
    if (welcome_) {
        return welcome_->platform;
    }
    return redial_.found().os.value_or("");
}

std::optional<DisplayInfo> HostLink::soleDisplay() const {
    // The display must be all that the host offers: one display alone is given, one display and
    // one window give nothing.
    if (phase_ != Phase::connected || displays().size() != 1 || !windows().empty() || !apps().empty()) {
        return std::nullopt;
    }
    return displays().front();
}

// Connection.

HostConnection::Handlers HostLink::connectionHandlers() {
    std::weak_ptr<HostLink> weak = shared_from_this();
    Executor& main = main_;
    HostConnection::Handlers handlers;
    handlers.onFailed = [weak, &main](HostConnection& connection, std::error_code error) {
        onMain(main, weak, connection,
               [error](HostLink& self, const auto& current) { self.connectionFailed(current, error); });
    };
    handlers.onReady = [weak, &main](HostConnection& connection, std::optional<Fingerprint> host) {
        onMain(main, weak, connection,
               [host](HostLink& self, const auto& current) { self.connectionReady(current, host); });
    };
    handlers.onEnd = [weak, &main](HostConnection& connection, const Reader::End& end) {
        onMain(main, weak, connection,
               [end](HostLink& self, const auto& current) { self.readerEnded(current, end); });
    };
    // One per connection: what waits in it belongs to this connection alone.
    auto mailbox = std::make_shared<CatalogMailbox>(LinkCatalog::pictureBudget);
    handlers.onMessage = [weak, &main, router = router_, mailbox](HostConnection& connection,
                                                                  const Header& header, Bytes body) {
        // Asked first and on the network queue, so what the router takes doesn't wait for a busy
        // main thread.
        if (router->route(header, body)) {
            return;
        }
        const auto type = messageTypeFromCode(header.rawType);
        // An unknown type code is skipped and the connection goes on.
        if (!type) {
            return;
        }
        if (CatalogMailbox::takes(*type)) {
            // A host that sends its catalog faster than the main thread takes it gets only its
            // latest through: one waiting message of each kind, one take queued at a time.
            if (mailbox->put(*type, std::move(body))) {
                onMain(main, weak, connection, [mailbox](HostLink& self, const auto& current) {
                    auto messages = mailbox->take();
                    for (const CatalogMailbox::Message& message : messages) {
                        // Checked before each message, because handling one may close the link or
                        // replace the connection, and the rest would then be out of date.
                        if (self.connection_ != current) {
                            return;
                        }
                        self.handleMessage(message.type, 0, message.body);
                    }
                });
            }
            return;
        }
        onMain(main, weak, connection,
               [type = *type, stream = header.stream, body = std::move(body)](HostLink& self,
                                                                              const auto& current) {
                   // The connection may have been replaced between the post and this turn.
                   if (self.connection_ == current) {
                       self.handleMessage(type, stream, body);
                   }
               });
    };
    return handlers;
}

void HostLink::connect() {
    PRAVIO_DCHECK_ON(main_);
    std::shared_ptr<TLSContext> tls = startDialing();
    // Null means that phase and status already tell why no dial is made.
    if (!tls) {
        return;
    }
    // The redial, a member, drops a lookup still running when the link goes.
    redial_.locate(
        [owner = owner_](const std::string& key) {
            const auto viewer = owner.lock();
            return viewer ? viewer->newestFound(key) : std::nullopt;
        },
        [this, tls = std::move(tls)](const Endpoint& endpoint) { dial(endpoint, tls); });
}

// Refuses when there is no key, when the TLS options can't be built or when the saved pin is
// unreadable. Otherwise it moves the link to connecting and cancels the old connection. The caller
// has to follow up with a dial, since the link is left with no connection to move it on.
std::shared_ptr<TLSContext> HostLink::startDialing() {
    auto owner = owner_.lock();
    std::optional<Identity> identity = owner ? owner->clientIdentity() : std::nullopt;
    // A missing identity and options that can't be built both end as a null context, so one check
    // covers them.
    std::shared_ptr<TLSContext> tls =
        identity ? TCPLink::tlsOptions(identity->tls, pin_, false, {}) : nullptr;
    if (!tls) {
        status_ = "No Pravio key on this device.";
        phase_ = Phase::closed;
        changed();
        return nullptr;
    }
    if (pinIsUnusable_) {
        // A saved record whose fingerprint can't be read pins nothing we could check; trusting any
        // key instead would hand the saved name to whoever answers.
        close(keyMismatchText);
        return nullptr;
    }
    logLine("connecting to " + escapedForLog(redial_.found().endpoint.description()) +
            (redial_.running() ? " (reconnect)" : ""));
    status_.clear();
    phase_ = Phase::connecting;
    // This only posts a notice, so by the time listeners look, the old connection has been torn
    // down as well.
    changed();

    tearDown();
    return tls;
}

void HostLink::dial(const Endpoint& endpoint, std::shared_ptr<TLSContext> tls) {
    if (endpoint.kind == Endpoint::Kind::service) {
        logLine("found at " + escapedForLog(hostPortText(endpoint.host, endpoint.port)));
    }
    auto connection =
        HostConnection::make(*queue_, endpoint, std::move(tls), connectionHandlers(), messageTimeLimit_);
    connection_ = connection;
    // While this is set, serviceMoved may replace the connection, and connectionReady starts the
    // wait for a welcome.
    unwelcomed_ = true;
    connection->start();

    // Queued before anything else, so it is the first message the host reads once TLS is up.
    Greeting greeting(greetingName(), std::string(platformWord), std::string(PRAVIO_VERSION), offeredCodecs(),
                      std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus"});
    connection->send(frame(MessageType::greet, 0, false, body(greeting)));
}

void HostLink::connectionFailed(const std::shared_ptr<HostConnection>& connection, std::error_code error) {
    // A dial that was replaced meanwhile must not bring down the one that took its place.
    if (connection_ != connection) {
        return;
    }
    logLine("connection failed: " + error.message());
    // Comes before the error is judged, so an end that belongs to an unpairing is neither retried
    // nor shown as a failure.
    if (endedByUnpairing(connection)) {
        return;
    }
    // A wrong key closes the link, since another try would meet the same host; other errors go to
    // lost, which may redial.
    if (error == TLSError::peerKeyRefused) {
        close(keyMismatchText);
    } else {
        lost("Couldn\u2019t connect.");
    }
}

void HostLink::connectionReady(const std::shared_ptr<HostConnection>& connection,
                               std::optional<Fingerprint> host) {
    if (connection_ != connection) {
        return;
    }
    // Kept so that lost can pin this key when the link had no pin of its own.
    hostFingerprint_ = host;
    if (!unwelcomed_) {
        return;
    }
    // Counted from here, on the main queue's clock: until TLS is up the connection's own time-out
    // bounds the dial, and a dial still connecting has no welcome to miss.
    welcomeWait_.cancel();
    // The wait remembers which connection it was started for, so noWelcome can tell it from a
    // later one.
    welcomeWait_ =
        main_.postAfter(welcomeWait, [weak = weak_from_this(), dialed = std::weak_ptr(connection)] {
            auto self = weak.lock();
            auto current = dialed.lock();
            if (self && current) {
                self->noWelcome(current);
            }
        });
}

// A host that took the connection and never says who it is would keep the link connecting for good.
void HostLink::noWelcome(const std::shared_ptr<HostConnection>& connection) {
    if (connection_ != connection) {
        return;
    }
    logLine("no welcome within " + std::to_string(welcomeWait.count()) + " s");
    // Goes through lost and not close, so a try within a running redial leads to the next one; a
    // first dial closes there anyway.
    lost("Couldn\u2019t connect.");
}

// Without a connection the message is dropped, not kept for the next one. A farewell is flagged so
// that a cancel right after it lets its write finish.
void HostLink::send(MessageType type, std::uint16_t stream, ByteView body) {
    PRAVIO_DCHECK_ON(main_);
    if (!connection_) {
        return;
    }
    connection_->send(frame(type, stream, false, body), type == MessageType::farewell);
}

// Ends the connection and its welcome wait but leaves phase, status and streams alone, because a
// redial and a close need different values there.
void HostLink::tearDown() {
    PRAVIO_DCHECK_ON(main_);
    welcomeWait_.cancel();
    unwelcomed_ = false;
    // connection_ is emptied before the cancel, so reports still on their way from the old
    // connection no longer match it.
    if (auto connection = std::exchange(connection_, nullptr)) {
        connection->cancel();
    }
}

// Redials and the unpairing are stopped before the connection goes, so nothing scheduled earlier
// dials again behind a closed link. A farewell sent just before still goes out, because cancelling
// waits for it. An empty reason is logged as this device's own choice.
void HostLink::close(const std::string& reason) {
    PRAVIO_DCHECK_ON(main_);
    logLine("closed (" + (reason.empty() ? std::string("by this device") : escapedForLog(reason)) + ")");
    redial_.stop();
    unpairRedial_.cancel();
    unpairing_.reset();
    tearDown();
    streams_.endAll();
    status_ = reason;
    phase_ = Phase::closed;
    changed();
}

// Messages.

void HostLink::handleMessage(MessageType type, std::uint16_t stream, const Bytes& body) {
    PRAVIO_DCHECK_ON(main_);
    if (LinkCatalog::takes(type)) {
        // Listeners are told only when apply returns true.
        if (catalog_.apply(type, body, [this](const std::string& text) { logLine(text); })) {
            changed();
        }
        return;
    }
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
        case MessageType::streamState:
            handleStreamState(stream, body);
            return;
        // Types without a case are ignored, so a host may send more than this link uses.
        default:
            return;
    }
}

void HostLink::handleStreamState(std::uint16_t stream, const Bytes& bytes) {
    const auto message = decodeJSON<StreamState>(ByteView(bytes));
    if (!message) {
        logLine("stream state body does not decode; dropped");
        return;
    }
    std::optional<std::int64_t> picture;
    // A state that isn't applied is neither logged nor announced.
    if (!streams_.applyState(stream, *message, picture)) {
        return;
    }
    if (picture) {
        const bool preset = std::find(std::begin(resolutionChoices), std::end(resolutionChoices), *picture) !=
                            std::end(resolutionChoices);
        auto owner = owner_.lock();
        // Saved only when the value is one of the offered choices and differs from the stored one,
        // so repeated states don't write the preferences again. An unset preference counts as 0.
        if (preset && owner && owner->prefs().picture.value_or(0) != *picture) {
            // Changed in a copy of the whole set, so the other preferences keep their values.
            StreamPrefs prefs = owner->prefs();
            prefs.picture = *picture;
            owner->setPrefs(prefs);
        }
    }
    std::string line = "stream " + std::to_string(stream) + " " + escapedForLog(message->state);
    if (message->reason) {
        line += " (" + escapedForLog(*message->reason) + ")";
    }
    // A width without a height is logged with 0, as in 800×0.
    if (message->width) {
        line +=
            " " + std::to_string(*message->width) + "\u00D7" + std::to_string(message->height.value_or(0));
    }
    logLine(line);
    changed();
}

// Streams.

StreamPrefs HostLink::currentPrefs() const {
    if (auto owner = owner_.lock()) {
        return owner->prefs();
    }
    return {};
}

std::shared_ptr<StreamSink> HostLink::makeSurface(std::uint16_t stream) {
    // Decoding trouble may be reported away from the main queue, while requestKeyframe must run on
    // it, so the request is posted. The weak reference lets a sink outlive the link.
    auto onDecodeTrouble = [weak = weak_from_this(), &main = main_, stream] {
        main.post([weak, stream] {
            if (auto self = weak.lock()) {
                self->requestKeyframe(stream);
            }
        });
    };
    // A missing factory and a factory that gives null both lead to the dropping sink, so the
    // caller gets one in either case.
    std::shared_ptr<StreamSink> sink = makeSink_ ? makeSink_(*queue_, std::move(onDecodeTrouble)) : nullptr;
    return sink ? sink : std::make_shared<DroppingSink>();
}

// The network queue gets its sinks from the router; streams_ is used on the main queue, where
// surface reads it.
std::shared_ptr<StreamSink> HostLink::surfaceForQueue(std::uint16_t stream) const {
    PRAVIO_DCHECK_ON(*queue_);
    return router_->sink(stream);
}

std::shared_ptr<StreamSink> HostLink::surface(std::uint16_t stream) const {
    PRAVIO_DCHECK_ON(main_);
    return streams_.surface(stream);
}

// Works only while connected. Whether input is allowed and which preferences apply are read at the
// moment of opening; a refusal by streams_ gives nothing and tells no listener.
std::optional<std::uint16_t> HostLink::openStream(const Source& source, const std::string& title,
                                                  double width, double height, double scale) {
    PRAVIO_DCHECK_ON(main_);
    if (phase_ != Phase::connected) {
        return std::nullopt;
    }
    const auto stream =
        streams_.open(source, title, width, height, scale, catalog_.inputAllowed(source), currentPrefs());
    if (stream) {
        changed();
    }
    return stream;
}

void HostLink::closeStream(std::uint16_t stream) {
    PRAVIO_DCHECK_ON(main_);
    streams_.close(stream);
    changed();
}

void HostLink::setViewport(std::uint16_t stream, double width, double height, double scale) {
    PRAVIO_DCHECK_ON(main_);
    streams_.setViewport(stream, width, height, scale);
}

void HostLink::sendInput(const Input& input, std::uint16_t stream) {
    PRAVIO_DCHECK_ON(main_);
    // Input for a stream that doesn't take it is dropped without a message.
    if (streams_.takesInput(stream)) {
        send(MessageType::input, stream, body(input));
    }
}

void HostLink::requestKeyframe(std::uint16_t stream) {
    PRAVIO_DCHECK_ON(main_);
    send(MessageType::requestKeyframe, stream, {});
}

void HostLink::applyPrefs() {
    PRAVIO_DCHECK_ON(main_);
    streams_.applyPrefs(currentPrefs());
}

void HostLink::dropSurface(std::uint16_t stream) {
    PRAVIO_DCHECK_ON(main_);
    streams_.dropSurface(stream);
}

void HostLink::reopenStreams() {
    PRAVIO_DCHECK_ON(main_);
    redial_.endWindow();
    streams_.reopen(currentPrefs());
}

bool HostLink::restartStream(std::uint16_t stream) {
    PRAVIO_DCHECK_ON(main_);
    // The phase is tested first, so streams_ isn't asked to restart anything while the link is
    // down.
    if (phase_ != Phase::connected || !streams_.restart(stream, currentPrefs())) {
        return false;
    }
    logLine("stream " + std::to_string(stream) + " asked for again");
    changed();
    return true;
}

// Has the same phase condition as restartStream, but changes nothing and sends nothing.
bool HostLink::canRestartStream(std::uint16_t stream) const {
    PRAVIO_DCHECK_ON(main_);
    return phase_ == Phase::connected && streams_.endedBeforeThisSession(stream);
}

// Loss and reconnection.

void HostLink::lost(const std::string& reason) {
    PRAVIO_DCHECK_ON(main_);
    // Read before anything changes. During retries the phase is connecting, so a running redial is
    // what still counts as live.
    const bool wasLive = phase_ == Phase::connected || redial_.running();
    logLine("lost (" + escapedForLog(reason) + "); was live " + (wasLive ? "true" : "false") +
            ", retry until " + (redial_.until() ? clockText(main_, *redial_.until()) : std::string("-")));
    if (!wasLive || (!pin_ && !hostFingerprint_)) {
        close(reason);
        return;
    }
    tearDown();
    // A refusal here ends the retries, and the link closes with the reason of the latest loss.
    if (!redial_.keepTrying(main_.now())) {
        close(reason);
        return;
    }
    streams_.markReconnecting();
    status_ = "Reconnecting to " + name_ + "\u2026";
    phase_ = Phase::connecting;
    changed();
    // A link that started without a pin takes the key of the host it had reached. This has to
    // happen before the next try, because startDialing hands pin_ to TLS.
    if (!pin_) {
        pin_ = hostFingerprint_;
    }
    redial_.schedule([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->retryTick();
        }
    });
}

void HostLink::retryTick() {
    PRAVIO_DCHECK_ON(main_);
    // By the time the tick comes, the retries may have been stopped, or serviceMoved may already
    // have dialed.
    if (!redial_.running() || hasConnection()) {
        return;
    }
    connect();
}

void HostLink::readerEnded(const std::shared_ptr<HostConnection>& connection, const Reader::End& end) {
    if (connection_ != connection) {
        return;
    }
    logLine("connection ended (" + endText(end) + ")");
    // Only a plain close is checked against an unpairing; an oversized message goes on to the case
    // below.
    if (end.kind == Reader::End::Kind::closed && endedByUnpairing(connection)) {
        return;
    }
    // A header that claims more than the limit suggests the other side doesn't speak this
    // protocol, so no retry follows.
    if (end.kind == Reader::End::Kind::tooBig) {
        close("That isn\u2019t a Pravio device.");
        return;
    }
    // A message whose body took too long arrives here as a close too, and is retried like any
    // other loss.
    if (phase_ != Phase::closed) {
        lost(name_ + " closed the connection.");
    }
}

// A record that calls for no move ends here. redial_ can also reach serviceMoved by itself,
// through the callback it got in the constructor.
void HostLink::foundAgain(const Found& found) {
    PRAVIO_DCHECK_ON(main_);
    if (redial_.update(found)) {
        serviceMoved();
    }
}

// A dial that the host hasn't welcomed, or a redial waiting for its tick, would go on trying where
// the host was; it goes where the service is now instead.
void HostLink::serviceMoved() {
    PRAVIO_DCHECK_ON(main_);
    // The first case is a dial under way, the second the pause between two tries. A welcomed
    // connection is left alone, since it still works wherever the service is announced now.
    const bool unwelcomed = connection_ && unwelcomed_;
    const bool waiting = !connection_ && redial_.running() && phase_ == Phase::connecting;
    if (!unwelcomed && !waiting) {
        return;
    }
    // A copy, so the log line and the dial name the same place whatever startDialing does to
    // redial_.
    const Endpoint endpoint = redial_.found().endpoint;
    logLine("moved to " + escapedForLog(hostPortText(endpoint.host, endpoint.port)));
    // Where it was told, asking nothing again: a dial that looked up or read the discovery afresh
    // could be moved back by the answer, and dials replaced without end never fail, so the retries
    // would never run out.
    if (std::shared_ptr<TLSContext> tls = startDialing()) {
        dial(endpoint, std::move(tls));
    }
}

void HostLink::reconnect() {
    PRAVIO_DCHECK_ON(main_);
    // Marked before connect, which may close the link at once and end its streams; the other way
    // round they could be left as reconnecting on a closed link.
    streams_.markDisconnectedReconnecting();
    connect();
}

}  // namespace Pravio
