#include "host/service/ClientSession.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "host/service/SessionHost.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Base64URL.h"
#include "shared/base/BigEndian.h"
#include "shared/base/Log.h"
#include "shared/identity/Possession.h"
#include "shared/identity/Random.h"
#include "shared/identity/SPKI.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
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
constexpr auto recheckDelay = 5100ms;
// The farewell is given this long before the link closes, so the client's last words still count;
// the link waits for the farewell's write, but never longer than the fallback.
constexpr auto farewellGrace = 300ms;
constexpr auto farewellFallback = 2s;

constexpr double staleProbeAge = 5.0;
constexpr double roundTripMargin = 0.1;
constexpr std::int64_t smallestWindow = 32768;
constexpr std::int64_t releaseFloor = 65536;
constexpr std::int64_t unansweredBurst = 30;
constexpr double unansweredSpacing = 2.0;
constexpr double shortestRateInterval = 0.1;
constexpr double heldBackRecently = 0.5;
constexpr double suggestionHeldBack = 2.0;
constexpr double askingRecently = 1.0;
constexpr double bitrateShare = 0.85;
constexpr double rateWeight = 0.3;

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
    session->linked_ = true;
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
      rttMin_(std::numeric_limits<double>::infinity()) {}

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
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0x0F];
    }
    return text;
}

double ClientSession::seconds() const {
    return std::chrono::duration<double>(environment_.queue->now().time_since_epoch()).count();
}

std::string ClientSession::description() const {
    std::lock_guard lock(linkLock_);
    return link_ ? link_->description() : endpoint_;
}

std::shared_ptr<ByteLink> ClientSession::link() const {
    std::lock_guard lock(linkLock_);
    return link_;
}

void ClientSession::setHost(std::weak_ptr<SessionHost> host) {
    host_ = std::move(host);
}

void ClientSession::setHello(Greeting greeting) {
    hello_ = std::move(greeting);
    greeted_.store(true);
}

void ClientSession::setPaired(bool paired) {
    pairedMirror_.store(paired);
    paired_ = paired;
}

// ---- Life cycle (session queue) ----

void ClientSession::start() {
    environment_.queue->post([self = shared_from_this()] { self->startOnQueue(); });
}

void ClientSession::startOnQueue() {
    if (started_ || ended_) {
        return;
    }
    started_ = true;
    if (!native_) {
        begin();
        return;
    }
    boost::system::error_code ignored;
    std::string endpoint;
    {
        std::ostringstream text;
        text << connection_->remote_endpoint(ignored);
        endpoint = text.str();
    }
    auto socket = std::move(*connection_);
    connection_.reset();
    TCPLink::accept(
        std::move(socket), tls_,
        [weak = weak_from_this(), endpoint](std::shared_ptr<TCPLink> link, std::error_code error) {
            auto self = weak.lock();
            if (!self) {
                if (link) {
                    link->close();
                }
                return;
            }
            if (error) {
                log("Connection from " + endpoint + " failed: " + escapedForLog(error.message()));
                self->close();
                return;
            }
            self->linkReady(std::move(link));
        });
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
    environment_.main->post([self = shared_from_this(), fingerprint = link->peerFingerprint()] {
        self->clientFingerprint = fingerprint;
        if (auto host = self->host_.lock()) {
            host->sessionLinked(self);
        }
    });
    // A stream that asked while the handshake was running waits for the link, not for a pong that
    // can't come yet.
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(sendLock_);
        linked_ = true;
        ready = takeReadyWaiters(seconds());
    }
    for (auto& resume : ready) {
        resume();
    }
    begin();
}

void ClientSession::begin() {
    const auto link = this->link();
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
    if (closing_.load()) {
        return;
    }
    const auto now = environment_.queue->now();
    if (now - lastHeard_ > silenceLimit) {
        log(escapedForLog(description()) + " silent for 15 s; closing.");
        farewell("timeout");
    } else if (!greeted_.load() && now - born > silenceLimit) {
        log(escapedForLog(description()) + " sent no greeting in 15 s; closing.");
        farewell("timeout");
    }
}

void ClientSession::readerEnded(const Reader::End& end) {
    if (end.kind == Reader::End::Kind::tooBig) {
        log("Client announced " + std::to_string(end.header.length) + " bytes (type " +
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
    if (ended_) {
        return;
    }
    ended_ = true;
    if (reader_) {
        reader_->stop();
    }
    idleTimer_.cancel();
    closeLink();
    std::map<std::uint16_t, std::function<void()>> dropped;
    {
        std::lock_guard lock(sendLock_);
        sendEnded_ = true;
        dropped.swap(waiting_);
    }
    report([](SessionHost& host, const std::shared_ptr<ClientSession>& self) { host.sessionGone(self); });
}

void ClientSession::closeLink() {
    if (linkClosed_) {
        return;
    }
    if (auto link = this->link()) {
        linkClosed_ = true;
        link->close();
    } else if (connection_ && !started_) {
        // Never started: the accepted connection goes without a handshake.
        boost::system::error_code ignored;
        connection_->close(ignored);
        connection_.reset();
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

void ClientSession::report(std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)> call) {
    environment_.main->post([self = shared_from_this(), call = std::move(call)] {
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
            if (bytesInFlight() <= pongLimit) {
                send(frame(MessageType::pong, 0, false, body));
            }
            return;
        case MessageType::pong:
            handlePong(body);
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
        const auto input = decodeJSON<Input>(body);
        if (input && input->t == "move") {
            coalesceMove(header.stream, std::move(body));
            return;
        }
        forward(takeMoves(), *type, header.stream, std::move(body));
        return;
    }
    forward({}, *type, header.stream, std::move(body));
}

void ClientSession::greet(ByteView body) {
    if (!identified_) {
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
    auto refuse = [this] { farewell("error", "Bad identify"); };
    if (claimedKey_ || identified_) {
        refuse();
        return;
    }
    const auto claim = decodeJSON<Identify>(body);
    if (!claim) {
        refuse();
        return;
    }
    const auto key = Base64URL::decode(claim->key);
    const auto clientNonce = Base64URL::decode(claim->nonce);
    if (!key || !clientNonce || clientNonce->size() < nonce.size()) {
        refuse();
        return;
    }
    const auto clientFingerprint = SPKI::fingerprintOfDER(*key);
    const auto ownKey = SPKI::ofKey(identity.privateKey.get());
    const auto ownPoint = SPKI::publicPoint(identity.privateKey.get());
    if (!clientFingerprint || !ownKey || !ownPoint || ownPoint->size() != 65) {
        refuse();
        return;
    }
    const auto signature = Possession::hostSignature(identity, *clientNonce, *clientFingerprint);
    if (!signature) {
        refuse();
        return;
    }
    claimedKey_ = *key;
    const IdentityProof proof{Base64URL::encode(*ownKey), Base64URL::encode(nonce),
                              Base64URL::encode(*signature)};
    send(frame(MessageType::identity, 0, false, asBytes(encodeJSON(proof))));
}

void ClientSession::attest(ByteView body) {
    auto refuse = [this] { farewell("error", "Key not proved"); };
    if (!claimedKey_ || identified_) {
        refuse();
        return;
    }
    const auto attestation = decodeJSON<Attest>(body);
    const auto signature = attestation ? Base64URL::decode(attestation->sig) : std::nullopt;
    if (!signature ||
        !Possession::verifyClientSignature(*signature, *claimedKey_, nonce, identity.fingerprint)) {
        refuse();
        return;
    }
    const auto fingerprint = SPKI::fingerprintOfDER(*claimedKey_);
    if (!fingerprint) {
        refuse();
        return;
    }
    identified_ = true;
    environment_.main->post(
        [self = shared_from_this(), fingerprint] { self->clientFingerprint = fingerprint; });
}

// ---- Forwarding and pointer moves ----

void ClientSession::forward(std::map<std::uint16_t, Bytes> moves, MessageType type, std::uint16_t stream,
                            Bytes body) {
    environment_.main->post(
        [self = shared_from_this(), moves = std::move(moves), type, stream, body = std::move(body)] {
            if (!self->paired_) {
                return;
            }
            for (const auto& [moveStream, move] : moves) {
                if (auto host = self->host_.lock()) {
                    host->handleMessage(self, MessageType::input, moveStream, move);
                }
            }
            if (auto host = self->host_.lock()) {
                host->handleMessage(self, type, stream, body);
            }
        });
}

void ClientSession::coalesceMove(std::uint16_t stream, Bytes body) {
    bool queued = false;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(moveLock_);
        moves_.pending[stream] = std::move(body);
        queued = std::exchange(moves_.hopQueued, true);
        epoch = moves_.epoch;
    }
    if (!queued) {
        environment_.main->post([self = shared_from_this(), epoch] { self->deliverMoves(epoch); });
    }
}

void ClientSession::deliverMoves(std::uint64_t epoch) {
    std::map<std::uint16_t, Bytes> taken;
    {
        std::lock_guard lock(moveLock_);
        if (epoch != moves_.epoch) {
            return;
        }
        taken.swap(moves_.pending);
        moves_.hopQueued = false;
    }
    if (!paired_) {
        return;
    }
    const auto self = shared_from_this();
    for (const auto& [stream, move] : taken) {
        if (auto host = host_.lock()) {
            host->handleMessage(self, MessageType::input, stream, move);
        }
    }
}

std::map<std::uint16_t, Bytes> ClientSession::takeMoves() {
    std::map<std::uint16_t, Bytes> taken;
    std::lock_guard lock(moveLock_);
    taken.swap(moves_.pending);
    moves_.hopQueued = false;
    ++moves_.epoch;
    return taken;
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
    bool overflow = false;
    if (link) {
        const double now = seconds();
        std::lock_guard lock(sendLock_);
        if (bytesInFlight_ + count > unsentLimit) {
            overflow = true;
        } else {
            bytesInFlight_ += count;
            sentTotal_ += count;
            if (probe) {
                probes_.push_back({*probe, now, sentTotal_});
                if (probes_.size() > maxProbes) {
                    probes_.erase(probes_.begin(), probes_.end() - static_cast<std::ptrdiff_t>(maxProbes));
                }
            }
        }
    }
    if (!link || overflow) {
        if (overflow && !overflowed_.exchange(true)) {
            log(escapedForLog(link->description()) + " left more than 64 MiB unread; closing.");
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
            self->sendCompleted(count);
        }
        if (done) {
            done();
        }
    });
}

void ClientSession::sendCompleted(std::int64_t count) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(sendLock_);
        bytesInFlight_ -= count;
        ready = takeReadyWaiters(seconds());
    }
    for (auto& resume : ready) {
        resume();
    }
}

void ClientSession::sendProbe() {
    const double now = seconds();
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(sendLock_);
        if (!answersPing_) {
            if (probesUnanswered_ >= unansweredBurst && now - lastProbeAt_ < unansweredSpacing) {
                return;
            }
            ++probesUnanswered_;
        }
        seq = ++probeSeq_;
        lastProbeAt_ = now;
    }
    Bytes body;
    appendBigEndian64(body, seq);
    send(frame(MessageType::ping, 0, false, body), seq);
}

void ClientSession::handlePong(ByteView body) {
    if (body.size() != 8) {
        return;
    }
    const std::uint64_t seq = readBigEndianUInt64(0, body);
    const double now = seconds();
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(sendLock_);
        const auto found = std::find_if(probes_.begin(), probes_.end(),
                                        [seq](const Probe& probe) { return probe.seq == seq; });
        if (found == probes_.end()) {
            return;
        }
        const Probe probe = *found;
        probes_.erase(probes_.begin(), found + 1);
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
        ready = takeReadyWaiters(now);
    }
    for (auto& resume : ready) {
        resume();
    }
}

std::int64_t ClientSession::deliveryWindow(double rttMin, double deliveryRate) {
    const double span = std::isinf(rttMin) ? roundTripMargin : rttMin + roundTripMargin;
    const double window = span * deliveryRate;
    const auto bytes =
        window >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(window);
    return std::max(bytes, smallestWindow);
}

bool ClientSession::windowOpen(double now) const {
    if (!answersPing_) {
        return true;
    }
    if (!probes_.empty() && now - probes_.front().at >= staleProbeAge) {
        return true;
    }
    return sentTotal_ - delivered_ <= deliveryWindow(rttMin_, deliveryRate_);
}

std::vector<std::function<void()>> ClientSession::takeReadyWaiters(double now) {
    std::vector<std::function<void()>> ready;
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

bool ClientSession::mayProceed(std::uint16_t stream, std::int64_t limit, std::function<void()> resume) {
    const double now = seconds();
    std::function<void()> replaced;
    bool probe = false;
    bool arm = false;
    {
        std::lock_guard lock(sendLock_);
        streamsAsking_[stream] = now;
        if (!linked_ && !sendEnded_) {
            // A frame sent before the handshake is done would end the session; the link's arrival
            // releases the stream.
            replaced = std::exchange(waiting_[stream], std::move(resume));
            return false;
        }
        const bool open = windowOpen(now);
        if (bytesInFlight_ <= limit && open) {
            return true;
        }
        if (sendEnded_) {
            // Nobody will ever release it.
            return false;
        }
        const bool othersWait = std::any_of(waiting_.begin(), waiting_.end(),
                                            [stream](const auto& entry) { return entry.first != stream; });
        lowWater_ = othersWait ? std::min(limit / 2, lowWater_) : limit / 2;
        auto& slot = waiting_[stream];
        replaced = std::exchange(slot, std::move(resume));
        if (open) {
            return false;
        }
        clientBehindAt_ = now;
        const std::int64_t newestSent = probes_.empty() ? -1 : probes_.back().sent;
        arm = !std::exchange(recheckArmed_, true);
        probe = newestSent < sentTotal_;
    }
    if (probe) {
        sendProbe();
    }
    if (arm) {
        environment_.queue->postAfter(recheckDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->recheck();
            }
        });
    }
    return false;
}

void ClientSession::recheck() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(sendLock_);
        recheckArmed_ = false;
        ready = takeReadyWaiters(seconds());
    }
    for (auto& resume : ready) {
        resume();
    }
}

std::optional<std::int64_t> ClientSession::suggestedBitrate() {
    const double now = seconds();
    std::lock_guard lock(sendLock_);
    if (!answersPing_ || deliveryRate_ <= 0) {
        return std::nullopt;
    }
    if (!probes_.empty() && now - probes_.front().at >= staleProbeAge) {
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

std::int64_t ClientSession::bytesInFlight() {
    std::lock_guard lock(sendLock_);
    return bytesInFlight_;
}

ClientSession::SendState ClientSession::sendState() {
    std::lock_guard lock(sendLock_);
    SendState state;
    state.bytesInFlight = bytesInFlight_;
    state.sentTotal = sentTotal_;
    state.probes = probes_;
    state.probeSeq = probeSeq_;
    state.answersPing = answersPing_;
    state.delivered = delivered_;
    state.deliveryRate = deliveryRate_;
    state.rateFromAt = rateFrom_.at;
    state.rateFromDelivered = rateFrom_.delivered;
    state.rttMin = rttMin_;
    state.lowWater = lowWater_;
    state.waiting = waiting_.size();
    state.recheckArmed = recheckArmed_;
    return state;
}

}  // namespace Pravio
