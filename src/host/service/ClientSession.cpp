#include "host/service/ClientSession.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <utility>

#include "host/service/ConnectionLog.h"
#include "host/service/SessionHost.h"
#include "host/service/UUIDText.h"
#include "shared/base/BigEndian.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Random.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Input.h"
#include "shared/messages/Pair.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

constexpr auto idleInterval = 5s;
constexpr auto silenceLimit = 15s;
// The farewell is given this long before the link closes, so the client's last words still count;
// the link waits for the farewell's write, but never longer than the fallback.
constexpr auto farewellGrace = 300ms;
constexpr auto farewellFallback = 2s;

// Fresh random bytes; the kernel's generator stands in should OpenSSL's ever fail, so no session
// gets a predictable nonce.
template <std::size_t N>
std::array<std::uint8_t, N> randomArray() {
    std::array<std::uint8_t, N> out{};
    if (auto bytes = secureRandomBytes(N)) {
        std::copy(bytes->begin(), bytes->end(), out.begin());
        return out;
    }
    std::random_device device;
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(device());
    }
    return out;
}

ClientSession::ID makeID() {
    auto id = randomArray<16>();
    // The layout of a random (version 4) UUID.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

using Report = std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)>;
using Session = SessionHost::Session;

template <class Message>
std::optional<Report> decoded(ByteView body, void (SessionHost::*handle)(const Session&, const Message&)) {
    auto message = decodeJSON<Message>(body);
    if (!message) {
        return std::nullopt;
    }
    return Report([handle, message = std::move(*message)](SessionHost& host, const Session& self) {
        (host.*handle)(self, message);
    });
}

template <class Message>
std::optional<Report> decoded(ByteView body, std::uint16_t stream,
                              void (SessionHost::*handle)(const Session&, std::uint16_t, const Message&)) {
    auto message = decodeJSON<Message>(body);
    if (!message) {
        return std::nullopt;
    }
    return Report([handle, stream, message = std::move(*message)](SessionHost& host, const Session& self) {
        (host.*handle)(self, stream, message);
    });
}

Report forStream(std::uint16_t stream, void (SessionHost::*handle)(const Session&, std::uint16_t)) {
    return [handle, stream](SessionHost& host, const Session& self) { (host.*handle)(self, stream); };
}

// The host's call for a paired client's message other than input: none when its body does not
// decode, and for what only a host sends.
std::optional<Report> pairedCall(MessageType type, std::uint16_t stream, ByteView body) {
    switch (type) {
        case MessageType::launchApp:
            return decoded(body, &SessionHost::handleLaunchApp);
        case MessageType::windowAction:
            return decoded(body, &SessionHost::handleWindowAction);
        case MessageType::clipboard:
            return decoded(body, &SessionHost::handleClipboard);
        case MessageType::openStream:
            // Stream 0 is the session's own; no picture is shown under it.
            return stream == 0 ? std::nullopt : decoded(body, stream, &SessionHost::handleOpenStream);
        case MessageType::updateStream:
            return decoded(body, stream, &SessionHost::handleUpdateStream);
        case MessageType::closeStream:
            return forStream(stream, &SessionHost::handleCloseStream);
        case MessageType::requestKeyframe:
            return forStream(stream, &SessionHost::handleRequestKeyframe);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<ClientSession> ClientSession::make(boost::asio::ip::tcp::socket connection,
                                                   std::shared_ptr<TLSContext> tls, Environment environment,
                                                   Identity identity) {
    auto session =
        std::make_shared<ClientSession>(Passkey{}, std::move(environment), std::move(identity), true);
    // Known before the handshake, so the host's "Connection from" line can name the peer.
    boost::system::error_code error;
    const auto remote = connection.remote_endpoint(error);
    if (!error) {
        // Written as the link writes it once it is up: a peer that came over IPv4 by its IPv4 address.
        std::ostringstream text;
        const auto address = remote.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            text << boost::asio::ip::tcp::endpoint(
                boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()), remote.port());
        } else {
            text << remote;
        }
        session->endpoint_ = text.str();
    }
    session->connection_.emplace(std::move(connection));
    session->tls_ = std::move(tls);
    return session;
}

std::shared_ptr<ClientSession> ClientSession::make(std::shared_ptr<ByteLink> link, Environment environment,
                                                   Identity identity) {
    auto session =
        std::make_shared<ClientSession>(Passkey{}, std::move(environment), std::move(identity), false);
    session->link_ = std::move(link);
    session->sendPath_.linked(session->seconds());
    return session;
}

ClientSession::ClientSession(Passkey, Environment environment, Identity identity, bool native)
    : id(makeID()),
      nonce(randomArray<16>()),
      identity(std::move(identity)),
      born(environment.queue->now()),
      environment_(std::move(environment)),
      native_(native),
      lastHeard_(born),
      keyProof_(this->identity, nonce),
      inbox_(SessionInbox::make(environment_.main)) {}

ClientSession::~ClientSession() {
    // A native session dropped before it started still holds its socket; it belongs to the queue.
    if (connection_) {
        environment_.queue->post(
            [socket = std::make_shared<boost::asio::ip::tcp::socket>(std::move(*connection_))] {
                boost::system::error_code ignored;
                socket->close(ignored);
            });
    }
}

std::string ClientSession::idText() const {
    return uuidText(id);
}

double ClientSession::seconds() const {
    return std::chrono::duration<double>(environment_.queue->now().time_since_epoch()).count();
}

std::string ClientSession::description() const {
    std::lock_guard lock(linkLock_);
    return link_ ? link_->description() : endpoint_;
}

void ClientSession::logConnection(std::string_view line) {
    if (!environment_.connectionLog) {
        log(line);
        return;
    }
    std::optional<std::string> device;
    if (pairedMirror_.load()) {
        // The key the link proved, which stays the device's across its reconnections.
        const auto link = this->link();
        const auto key = link ? link->peerFingerprint() : std::nullopt;
        device = key ? hostID(*key) : idText();
    }
    environment_.connectionLog->write(line, environment_.queue->now(), device);
}

std::shared_ptr<ByteLink> ClientSession::link() const {
    std::lock_guard lock(linkLock_);
    return link_;
}

void ClientSession::setHost(std::weak_ptr<SessionHost> host) {
    PRAVIO_DCHECK_ON(*environment_.main);
    host_ = std::move(host);
}

void ClientSession::setHello(Greeting greeting) {
    PRAVIO_DCHECK_ON(*environment_.main);
    hello_ = std::move(greeting);
    greeted_.store(true);
}

void ClientSession::setPaired(bool paired) {
    PRAVIO_DCHECK_ON(*environment_.main);
    pairedMirror_.store(paired);
    paired_ = paired;
}

// ---- Life cycle (session queue) ----

void ClientSession::setListenerHooks(ListenerHooks hooks) {
    PRAVIO_DCHECK_ON(*environment_.queue);
    listenerHooks_ = std::move(hooks);
}

void ClientSession::handshakeEnded(bool through) {
    if (auto told = std::exchange(listenerHooks_.handshakeEnded, nullptr)) {
        told(through);
    }
}

void ClientSession::start() {
    environment_.queue->post([self = shared_from_this()] { self->startOnQueue(); });
}

void ClientSession::startOnQueue() {
    PRAVIO_DCHECK_ON(*environment_.queue);
    if (started_ || ended_) {
        return;
    }
    started_ = true;
    if (!native_) {
        begin();
        return;
    }
    auto socket = std::move(*connection_);
    connection_.reset();
    handshaking_ = TCPLink::accept(
        std::move(socket), tls_,
        [weak = weak_from_this()](std::shared_ptr<TCPLink> link, std::error_code error) {
            auto self = weak.lock();
            if (!self) {
                if (link) {
                    link->close();
                }
                return;
            }
            self->handshaking_.reset();
            self->handshakeEnded(!error && link);
            if (error) {
                // A session that ended first cut its own handshake short: nothing failed. The line
                // is written on the main queue, after its "Connection from" that the host wrote on
                // admission, and names the peer as that one does.
                if (!self->ended_) {
                    self->toMain([self, line = "Connection from " + escapedForLog(self->endpoint_) +
                                               " failed: " + escapedForLog(error.message())] {
                        self->logConnection(line);
                    });
                }
                self->close();
                return;
            }
            self->linkReady(std::move(link));
        });
    if (const auto link = handshaking_.lock()) {
        link->holdWhileOpen(std::move(listenerHooks_.place));
    } else {
        // No link could be made: its report is on its way, and the socket is gone with it.
        listenerHooks_.place.reset();
        handshakeEnded();
    }
}

void ClientSession::linkReady(std::shared_ptr<ByteLink> link) {
    if (ended_) {
        link->close();
        return;
    }
    {
        std::lock_guard lock(linkLock_);
        link_ = link;
    }
    // Queued before anything the reader hands up, so the host knows the key before the greeting.
    toMain([self = shared_from_this(), fingerprint = link->peerFingerprint()] {
        self->clientFingerprint = fingerprint;
        if (auto host = self->host_.lock()) {
            host->sessionLinked(self);
        }
    });
    // A stream that asked while the handshake was running waits for the link, not for a pong that
    // can't come yet.
    for (auto& resume : sendPath_.linked(seconds())) {
        resume();
    }
    begin();
}

void ClientSession::begin() {
    const auto link = this->link();
    inbox_->setOnRoom([weak = weak_from_this(), queue = std::weak_ptr<Executor>(environment_.queue)] {
        if (const auto on = queue.lock()) {
            on->post([weak] {
                if (auto self = weak.lock()) {
                    self->resumeReading();
                }
            });
        }
    });
    reader_ = Reader::make(
        link, [](const Header&) { return maxClientMessageBody; },
        [weak = weak_from_this()](const Header& header, Bytes body) {
            if (auto self = weak.lock()) {
                self->dispatch(header, std::move(body));
            }
        },
        [weak = weak_from_this()](const Reader::End& end) {
            if (auto self = weak.lock()) {
                self->readerEnded(end);
            }
        });
    reader_->start();
    scheduleIdleCheck();
}

void ClientSession::scheduleIdleCheck() {
    idleTimer_ = environment_.queue->postAfter(idleInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->ended_) {
            return;
        }
        self->idleCheck();
        self->scheduleIdleCheck();
    });
}

void ClientSession::idleCheck() {
    PRAVIO_DCHECK_ON(*environment_.queue);
    // Held back by us, the peer is not silent.
    if (closing_.load() || readingHeld_) {
        return;
    }
    const auto now = environment_.queue->now();
    if (now - lastHeard_ > silenceLimit) {
        logConnection(escapedForLog(description()) + " silent for 15 s; closing.");
        farewell("timeout");
    } else if (!greeted_.load() && now - born > silenceLimit) {
        logConnection(escapedForLog(description()) + " sent no greeting in 15 s; closing.");
        farewell("timeout");
    }
}

void ClientSession::readerEnded(const Reader::End& end) {
    if (end.kind == Reader::End::Kind::tooBig) {
        logConnection("Client announced " + std::to_string(end.header.length) + " bytes (type " +
                      std::to_string(end.header.rawType) + "); closing.");
    }
    close();
}

void ClientSession::close() {
    environment_.queue->post([self = shared_from_this()]() mutable {
        self->end();
        // Once the listener is gone a session may hold the last reference to its own queue, which
        // must not be destroyed on its own thread: the last reference goes on the main queue.
        const auto main = self->environment_.main;
        main->post([self = std::move(self)] {});
    });
}

void ClientSession::end() {
    PRAVIO_DCHECK_ON(*environment_.queue);
    if (ended_) {
        return;
    }
    ended_ = true;
    if (reader_) {
        reader_->stop();
    }
    idleTimer_.cancel();
    closeLink();
    sendPath_.end();
    handshakeEnded();
    report([](SessionHost& host, const std::shared_ptr<ClientSession>& self) { host.sessionGone(self); });
}

void ClientSession::closeLink() {
    if (linkClosed_) {
        return;
    }
    if (auto link = this->link()) {
        linkClosed_ = true;
        link->close();
    } else if (auto pending = handshaking_.lock()) {
        // In its handshake: the socket closes now, not at the handshake's deadline.
        linkClosed_ = true;
        pending->close();
    } else if (connection_ && !started_) {
        // Never started: the accepted connection goes without a handshake.
        boost::system::error_code ignored;
        connection_->close(ignored);
        connection_.reset();
        listenerHooks_.place.reset();
    }
}

void ClientSession::farewell(const std::string& reason, const std::optional<std::string>& message) {
    closing_.store(true);
    auto written = std::make_shared<bool>(false);
    const std::weak_ptr<ClientSession> weak = weak_from_this();
    // Both the write's completion and the timers meet on the session queue.
    sendMessage(frame(MessageType::farewell, 0, false, asBytes(encodeJSON(Farewell{reason, message}))),
                std::nullopt, [weak, written] {
                    if (auto self = weak.lock()) {
                        self->environment_.queue->post([weak, written] {
                            if (auto self = weak.lock()) {
                                self->farewellWritten(written);
                            }
                        });
                    }
                });
    environment_.queue->postAfter(farewellGrace, [weak, written] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (*written) {
            self->closeLink();
        } else {
            // The write's completion closes the link once the grace has passed.
            *written = true;
        }
    });
    environment_.queue->postAfter(farewellFallback, [weak] {
        if (auto self = weak.lock()) {
            self->closeLink();
        }
    });
}

// `written` is the shared flag of one farewell: whichever of the write and the grace period comes
// second closes the link.
void ClientSession::farewellWritten(const std::shared_ptr<bool>& written) {
    if (*written) {
        closeLink();
    } else {
        *written = true;
    }
}

// ---- Dispatch (session queue) ----

void ClientSession::toMain(SessionInbox::Task task) {
    if (!inbox_->post(std::move(task)) && reader_ && !readingHeld_ && !ended_) {
        readingHeld_ = true;
        reader_->pause();
    }
}

void ClientSession::resumeReading() {
    PRAVIO_DCHECK_ON(*environment_.queue);
    if (!std::exchange(readingHeld_, false) || ended_) {
        return;
    }
    lastHeard_ = environment_.queue->now();
    reader_->resume();
}

void ClientSession::report(std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)> call) {
    toMain([self = shared_from_this(), call = std::move(call)] {
        if (auto host = self->host_.lock()) {
            call(*host, self);
        }
    });
}

void ClientSession::reportPaired(
    std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)> call) {
    toMain([self = shared_from_this(), call = std::move(call)] {
        if (!self->paired_) {
            return;
        }
        if (auto host = self->host_.lock()) {
            call(*host, self);
        }
    });
}

void ClientSession::dispatch(const Header& header, Bytes body) {
    if (ended_) {
        return;
    }
    lastHeard_ = environment_.queue->now();
    const auto type = messageTypeFromCode(header.rawType);
    if (!type) {
        return;
    }
    switch (*type) {
        case MessageType::greet:
            greet(body);
            return;
        case MessageType::farewell: {
            const auto farewell = decodeJSON<Farewell>(body);
            if (farewell && farewell->reason == "removed") {
                report([](SessionHost& host, const auto& self) { host.handleForget(self); });
            }
            close();
            return;
        }
        case MessageType::ping:
            // A client that does not read its pongs can't make us queue more for it.
            if (bytesInFlight() <= SendPath::pongLimit) {
                send(frame(MessageType::pong, 0, false, body));
            }
            return;
        case MessageType::pong:
            for (auto& resume : sendPath_.pong(body, seconds())) {
                resume();
            }
            return;
        case MessageType::pair:
            // A session already told farewell (refused, closing) takes no more pairing attempts.
            if (closing_.load()) {
                return;
            }
            if (auto pair = decodeJSON<Pair>(body)) {
                report([proof = std::move(pair->proof)](SessionHost& host, const auto& self) {
                    host.handlePair(self, proof);
                });
            }
            return;
        case MessageType::identify:
            identify(body);
            return;
        case MessageType::attest:
            attest(body);
            return;
        default:
            break;
    }
    // Everything else is the paired client's: before pairing it is dropped here, so an
    // unauthenticated peer can't fill the main queue.
    if (!pairedMirror_.load()) {
        return;
    }
    if (*type == MessageType::input) {
        dispatchInput(header.stream, body);
        return;
    }
    if (auto call = pairedCall(*type, header.stream, body)) {
        reportPaired(std::move(*call));
    }
}

void ClientSession::dispatchInput(std::uint16_t stream, ByteView body) {
    auto input = decodeJSON<Input>(body);
    if (input && input->kind == InputKind::move) {
        if (const auto delivery = moves_.add(stream, std::move(*input))) {
            toMain([self = shared_from_this(), delivery = *delivery] {
                self->deliver(self->moves_.deliver(delivery));
            });
        }
        return;
    }
    // Taken on the session queue, so the moves read before this input go ahead of it.
    toMain([self = shared_from_this(), moves = moves_.take(), stream, input = std::move(input)] {
        self->deliver(moves);
        if (!input || !self->paired_) {
            return;
        }
        if (auto host = self->host_.lock()) {
            host->handleInput(self, stream, *input);
        }
    });
}

void ClientSession::greet(ByteView body) {
    if (!keyProof_.proved()) {
        const auto link = this->link();
        if (!link || !link->peerFingerprint()) {
            farewell("error", "Identify first.");
            return;
        }
    }
    auto greeting = decodeJSON<Greeting>(body);
    if (!greeting) {
        farewell("error", "Bad greeting");
        return;
    }
    report([greeting = std::move(*greeting)](SessionHost& host, const auto& self) {
        host.handleHello(self, greeting);
    });
}

void ClientSession::identify(ByteView body) {
    if (const auto proof = keyProof_.identify(body)) {
        send(frame(MessageType::identity, 0, false, asBytes(encodeJSON(*proof))));
    } else {
        farewell("error", "Bad identify");
    }
}

void ClientSession::attest(ByteView body) {
    const auto fingerprint = keyProof_.attest(body);
    if (!fingerprint) {
        farewell("error", "Key not proved");
        return;
    }
    toMain([self = shared_from_this(), fingerprint] { self->clientFingerprint = fingerprint; });
}

// ---- Pointer moves (main queue) ----

void ClientSession::deliver(const PointerMoves::Moves& moves) {
    PRAVIO_DCHECK_ON(*environment_.main);
    if (!paired_) {
        return;
    }
    const auto self = shared_from_this();
    for (const auto& [stream, move] : moves) {
        if (auto host = host_.lock()) {
            host->handleInput(self, stream, move);
        }
    }
}

// ---- Send path ----

void ClientSession::send(Bytes message) {
    sendMessage(std::move(message), std::nullopt, nullptr);
}

void ClientSession::send(Bytes message, std::optional<std::uint64_t> probe) {
    sendMessage(std::move(message), probe, nullptr);
}

void ClientSession::sendMessage(Bytes message, std::optional<std::uint64_t> probe,
                                std::function<void()> done) {
    const auto link = this->link();
    const auto count = static_cast<std::int64_t>(message.size());
    if (!link || !sendPath_.queue(count, probe, seconds())) {
        if (link && !overflowed_.exchange(true)) {
            logConnection(escapedForLog(link->description()) + " left more than 64 MiB unread; closing.");
            close();
        } else if (!link) {
            // Nothing to say it on before the handshake is done: the session just ends.
            close();
        }
        if (done) {
            done();
        }
        return;
    }
    link->send(std::move(message), [weak = weak_from_this(), count, done = std::move(done)](std::error_code) {
        // A failed write counts as taken: the link's failure ends the session through
        // the reader.
        if (auto self = weak.lock()) {
            for (auto& resume : self->sendPath_.taken(count, self->seconds())) {
                resume();
            }
        }
        if (done) {
            done();
        }
    });
}

void ClientSession::sendProbe() {
    if (const auto seq = sendPath_.nextProbe(seconds())) {
        Bytes body;
        appendBigEndian64(body, *seq);
        send(frame(MessageType::ping, 0, false, body), *seq);
    }
}

bool ClientSession::mayProceed(std::uint16_t stream, std::int64_t limit, std::function<void()> resume) {
    const auto answer = sendPath_.mayProceed(stream, limit, std::move(resume), seconds());
    if (answer.probe) {
        sendProbe();
    }
    if (answer.armRecheck) {
        environment_.queue->postAfter(SendPath::recheckDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->recheck();
            }
        });
    }
    return answer.proceed;
}

void ClientSession::recheck() {
    for (auto& resume : sendPath_.recheck(seconds())) {
        resume();
    }
}

std::optional<std::int64_t> ClientSession::suggestedBitrate() {
    return sendPath_.suggestedBitrate(seconds());
}

std::int64_t ClientSession::bytesInFlight() {
    return sendPath_.bytesInFlight();
}

bool ClientSession::takesFrame(bool isKey) {
    return sendPath_.takesFrame(isKey);
}

}  // namespace Pravio
