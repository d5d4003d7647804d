#include "shared/net/TCPLink.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <climits>
#include <sstream>
#include <utility>

#include "shared/identity/SPKI.h"
#include "shared/net/TLSError.h"

namespace Pravio {
namespace {

using boost::system::error_code;
using tcp = asio::ip::tcp;

// One socket read takes up to this much; the records in it are decrypted as receives ask for them.
constexpr std::size_t readChunk = 262144;
// Receive space starts this small and doubles while reads fill it, so a connection that sends little
// or nothing (an idle or half-open one waiting for its handshake deadline) costs a few KiB.
constexpr std::size_t firstReadRoom = 4096;
// The socket is not read while more than this waits to be written, so a peer that doesn't read
// is held back by TCP instead of by our memory: encrypted output (what the TLS library produced
// on its own, such as answers to key updates, besides the write in flight) ...
constexpr std::size_t encryptedBacklogLimit = 1 << 20;
// ... or messages queued by send (answers the peer asked for, such as pongs, among them). Above
// what a session keeps in flight, so reading pauses only while a client is not keeping up.
constexpr std::size_t queuedBacklogLimit = 16 << 20;
// One socket write carries the records of at most this much queued data, so a long queue or one
// huge message never makes the encrypted copy grow beyond it.
constexpr std::size_t writeBatch = 262144;
// Small messages queued behind each other are encrypted together, up to this size, so a burst of
// input events becomes a few TLS records instead of one each.
constexpr std::size_t coalesceLimit = 16384;

// A peer that reached a dual-stack socket over IPv4 is written as the IPv4 address it used.
std::string endpointText(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    const auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        text << tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()),
                              endpoint.port());
    } else {
        text << endpoint;
    }
    return text.str();
}

std::optional<Fingerprint> fingerprintOf(X509* certificate) {
    if (!certificate) {
        return std::nullopt;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    return key ? SPKI::fingerprint(key) : std::nullopt;
}

// The reason the TLS library gave for its last failure on this thread.
std::error_code tlsFailure() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return error_code(asio::ssl::error::unexpected_result);
    }
    return error_code(static_cast<int>(code), asio::error::get_ssl_category());
}

}  // namespace

std::shared_ptr<TLSContext> TCPLink::tlsOptions(const TLSIdentity& identity, std::optional<Fingerprint> pin,
                                                bool isListening, OnPeer onPeer) {
    return TLSContext::make(identity, std::move(pin), isListening, std::move(onPeer));
}

std::error_code TCPLink::verifyPeer(X509* leaf, const OnPeer& onPeer, const std::optional<Fingerprint>& pin) {
    EVP_PKEY* key = leaf ? X509_get0_pubkey(leaf) : nullptr;
    const std::optional<Fingerprint> fingerprint = key ? SPKI::fingerprint(key) : std::nullopt;
    if (onPeer) {
        onPeer(fingerprint);
    }
    if (!fingerprint) {
        return TLSError::peerKeyUnusable;
    }
    if (pin && *pin != *fingerprint) {
        return TLSError::peerKeyRefused;
    }
    return {};
}

TCPLink::TCPLink(Passkey, tcp::socket socket, std::shared_ptr<TLSContext> tls)
    : tls_(std::move(tls)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      ssl_(SSL_new(tls_->context().native_handle())) {
    BIOHandle bio(BIO_new(wireMethod()));
    if (!ssl_ || !bio) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    BIO_set_data(bio.get(), &wire_);
    BIO_set_init(bio.get(), 1);
    // Passed for both directions, the one reference is the SSL object's from here on.
    SSL_set_bio(ssl_.get(), bio.get(), bio.get());
    (void)bio.release();
    tls_->prepare(ssl_.get(), &refusal_);
}

const BIO_METHOD* TCPLink::wireMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pravio wire");
        if (!made) {
            return made;
        }
        BIO_meth_set_write_ex(made,
                              [](BIO* bio, const char* bytes, std::size_t length, std::size_t* written) {
                                  auto& outgoing = static_cast<Wire*>(BIO_get_data(bio))->outgoing;
                                  const auto* from = reinterpret_cast<const std::uint8_t*>(bytes);
                                  outgoing.insert(outgoing.end(), from, from + length);
                                  *written = length;
                                  return 1;
                              });
        BIO_meth_set_read_ex(made, [](BIO* bio, char* bytes, std::size_t length, std::size_t* read) {
            auto& wire = *static_cast<Wire*>(BIO_get_data(bio));
            BIO_clear_retry_flags(bio);
            const std::size_t count = std::min(length, wire.incomingEnd - wire.incomingAt);
            if (count == 0) {
                // Nothing yet: "try again", never an end of stream.
                BIO_set_retry_read(bio);
                *read = 0;
                return 0;
            }
            std::copy_n(wire.incoming.data() + wire.incomingAt, count,
                        reinterpret_cast<std::uint8_t*>(bytes));
            wire.incomingAt += count;
            *read = count;
            return 1;
        });
        BIO_meth_set_ctrl(made, [](BIO* bio, int command, long, void*) -> long {
            const auto& wire = *static_cast<const Wire*>(BIO_get_data(bio));
            switch (command) {
                case BIO_CTRL_FLUSH:
                    return 1;
                case BIO_CTRL_PENDING:
                    return static_cast<long>(wire.incomingEnd - wire.incomingAt);
                case BIO_CTRL_WPENDING:
                    return static_cast<long>(wire.outgoing.size());
                default:
                    return 0;
            }
        });
        return made;
    }();
    return method;
}

std::shared_ptr<TCPLink> TCPLink::make(tcp::socket socket, std::shared_ptr<TLSContext> tls,
                                       const Ready& ready, std::error_code& error) {
    auto executor = socket.get_executor();
    if (!tls) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else {
        try {
            auto owned = std::make_unique<TCPLink>(Passkey{}, std::move(socket), std::move(tls));
            // Whoever drops the last reference, the socket and timers are destroyed on the queue.
            return std::shared_ptr<TCPLink>(owned.release(), [executor](TCPLink* link) {
                asio::post(executor, [doomed = std::unique_ptr<TCPLink>(link)] {});
            });
        } catch (const boost::system::system_error& failure) {
            error = failure.code();
        } catch (const std::bad_alloc&) {
            error = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    asio::post(executor, [ready, error] { ready(nullptr, error); });
    return nullptr;
}

void TCPLink::dial(SerialQueue& queue, const tcp::endpoint& endpoint, std::shared_ptr<TLSContext> tls,
                   Ready ready, Duration timeout) {
    std::error_code error;
    if (tls && tls->isListening()) {
        tls = nullptr;
    }
    auto link = make(tcp::socket(queue.context()), std::move(tls), ready, error);
    if (!link) {
        return;
    }
    link->description_ = endpointText(endpoint);
    asio::post(queue.context(), [link, endpoint, ready = std::move(ready), timeout]() mutable {
        // The deadline covers the TCP connect and the handshake together.
        link->timer_.expires_after(timeout);
        link->timer_.async_wait([link](const error_code& error) {
            if (!error && !link->handshakeDone_) {
                link->timedOut_ = true;
                link->socket_.close();
            }
        });
        link->socket_.async_connect(endpoint, [link, ready = std::move(ready)](const error_code& error) {
            if (error) {
                link->finishHandshake(error, ready);
                return;
            }
            error_code ignored;
            link->socket_.set_option(tcp::no_delay(true), ignored);
            link->handshake(false, ready, Duration::zero());
        });
    });
}

std::weak_ptr<TCPLink> TCPLink::accept(tcp::socket socket, std::shared_ptr<TLSContext> tls, Ready ready,
                                       Duration timeout) {
    std::error_code error;
    if (tls && !tls->isListening()) {
        tls = nullptr;
    }
    error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    auto link = make(std::move(socket), std::move(tls), ready, error);
    if (!link) {
        return {};
    }
    link->description_ = endpointText(remote);
    // Posted, so that ready never runs inside this call even when the handshake fails at once.
    asio::post(link->socket_.get_executor(), [link, ready = std::move(ready), timeout]() mutable {
        link->handshake(true, std::move(ready), timeout);
    });
    return link;
}

std::optional<tcp::acceptor> TCPLink::listen(SerialQueue& queue, const tcp::endpoint& endpoint,
                                             std::error_code& error) {
    tcp::acceptor acceptor(queue.context());
    error_code failure;
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        error = failure;
        return std::nullopt;
    }
    error = {};
    return acceptor;
}

// On the link's queue. A zero timeout means the deadline is already running (a dialer's).
void TCPLink::handshake(bool isServer, Ready ready, Duration timeout) {
    if (timeout != Duration::zero()) {
        timer_.expires_after(timeout);
        timer_.async_wait([self = shared_from_this()](const error_code& error) {
            if (!error && !self->handshakeDone_) {
                self->timedOut_ = true;
                self->socket_.close();
            }
        });
    }
    if (isServer) {
        SSL_set_accept_state(ssl_.get());
        // The server has nothing to say before the client's first bytes; waiting for them before the
        // first step keeps the TLS library from setting up its buffers for a connection that stays
        // silent.
        continueHandshake(0, {}, ready);
        return;
    }
    SSL_set_connect_state(ssl_.get());
    stepHandshake(ready);
}

// Runs the handshake as far as the bytes at hand allow, then sends what it produced (an alert too,
// when it failed) before going on.
void TCPLink::stepHandshake(const Ready& ready) {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    std::error_code error;
    if (result != 1) {
        if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
            result = 0;
        } else {
            result = -1;
            error = tlsFailure();
        }
    }
    if (wire_.outgoing.empty()) {
        continueHandshake(result, error, ready);
        return;
    }
    auto flight = std::make_shared<Bytes>(takeOutput());
    asio::async_write(
        socket_, asio::buffer(*flight),
        [self = shared_from_this(), flight, result, error, ready](const error_code& failure, std::size_t) {
            if (failure && result >= 0) {
                self->finishHandshake(failure, ready);
            } else {
                self->continueHandshake(result, error, ready);
            }
        });
}

void TCPLink::continueHandshake(int result, std::error_code error, const Ready& ready) {
    if (result != 0) {
        finishHandshake(result == 1 ? std::error_code() : error, ready);
        return;
    }
    if (wire_.incoming.empty()) {
        // No receive space until the peer has sent something.
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this(), ready](const error_code& failure) {
                               if (failure) {
                                   self->finishHandshake(failure, ready);
                                   return;
                               }
                               self->wire_.incoming.resize(firstReadRoom);
                               self->continueHandshake(0, {}, ready);
                           });
        return;
    }
    socket_.async_read_some(
        readRoom(), [self = shared_from_this(), ready](const error_code& failure, std::size_t length) {
            if (failure) {
                self->finishHandshake(failure, ready);
                return;
            }
            self->wire_.incomingEnd += length;
            self->stepHandshake(ready);
        });
}

void TCPLink::finishHandshake(std::error_code error, const Ready& ready) {
    if (handshakeDone_) {
        return;
    }
    handshakeDone_ = true;
    timer_.cancel();
    if (timedOut_) {
        error = std::make_error_code(std::errc::timed_out);
    } else if (aborted_) {
        error = std::make_error_code(std::errc::operation_canceled);
    } else if (refusal_) {
        error = refusal_;
    } else if (!error && !tls_->agreedOnProtocol(ssl_.get())) {
        error = TLSError::protocolMismatch;
    }
    if (error) {
        closed_ = true;
        dropSocket();
        ready(nullptr, error);
        return;
    }
    fingerprint_ = fingerprintOf(SSL_get0_peer_certificate(ssl_.get()));
    ready(shared_from_this(), {});
}

void TCPLink::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), minimum, maximum,
                                            handler = std::move(handler)]() mutable {
        const auto executor = self->socket_.get_executor();
        if (self->closed_) {
            asio::post(executor, [handler = std::move(handler)] {
                handler({}, false, make_error_code(std::errc::operation_canceled));
            });
            return;
        }
        if (self->readEnded_ || !self->receiving_.expired()) {
            const bool complete = self->readEnded_;
            const std::error_code error =
                self->readEnded_ ? self->readError_ : make_error_code(std::errc::operation_in_progress);
            asio::post(executor,
                       [handler = std::move(handler), complete, error] { handler({}, complete, error); });
            return;
        }
        const std::size_t least = std::max<std::size_t>(minimum, 1);
        const std::size_t most = std::max(least, maximum);
        auto receiving = std::make_shared<Receiving>(Receiving{std::move(handler), least, most, {}});
        self->receiving_ = receiving;
        self->fillReceive(false);
    });
}

// Decrypts what has arrived into the waiting receive; completes it once it holds at least its
// minimum (or the stream ended), otherwise reads the socket for more. fromSocket: called from a
// socket read's completion rather than from receive.
void TCPLink::fillReceive(bool fromSocket) {
    auto receiving = receiving_.lock();
    if (!receiving || !receiving->handler) {
        return;
    }
    Bytes& data = receiving->data;
    std::size_t filled = data.size();
    bool ended = false;
    bool complete = false;
    std::error_code error;
    while (filled < receiving->most) {
        if (data.size() == filled) {
            // Sized for what the buffers hold, so a small arrival costs no large allocation.
            const std::size_t held =
                static_cast<std::size_t>(SSL_pending(ssl_.get())) + wire_.incomingEnd - wire_.incomingAt;
            const std::size_t room = std::min({receiving->most - filled, std::max<std::size_t>(held, 1),
                                               static_cast<std::size_t>(INT_MAX)});
            data.resize(filled + room);
        }
        ERR_clear_error();
        const int result = SSL_read(ssl_.get(), data.data() + filled, static_cast<int>(data.size() - filled));
        if (result > 0) {
            filled += static_cast<std::size_t>(result);
            continue;
        }
        const int reason = SSL_get_error(ssl_.get(), result);
        if (reason == SSL_ERROR_WANT_READ) {
            if (filled >= receiving->least) {
                break;
            }
            if (!socketError_) {
                data.resize(filled);
                flushOutput();
                if (auto writing = writing_.lock(); writing && outputBacklogged()) {
                    // The write in flight holds the receive until the backlog has gone down.
                    writing->pausedReceive = std::move(receiving);
                    return;
                }
                readSocket(std::move(receiving));
                return;
            }
            ended = true;
            error = socketReadError();
            // The TCP stream ended without close_notify, so the end may be forged.
            complete = socketError_ == asio::error::eof;
        } else if (reason == SSL_ERROR_ZERO_RETURN) {
            ended = true;
            complete = true;  // the peer's close_notify: an orderly end
        } else {
            ended = true;
            fatal_ = true;
            error = tlsFailure();
        }
        break;
    }
    data.resize(filled);
    if (ended) {
        readEnded_ = true;
        readError_ = error;
        if (filled >= receiving->least) {
            // The bytes go first; the next receive learns of the end.
            complete = false;
            error = {};
        }
    }
    receiving_.reset();
    flushOutput();
    auto handler = std::exchange(receiving->handler, nullptr);
    if (fromSocket) {
        // Already a completion of the socket's: the handler may run here (and receive again).
        handler(std::move(data), complete, error);
        return;
    }
    asio::post(socket_.get_executor(), [handler = std::move(handler), data = std::move(data), complete,
                                        error]() mutable { handler(std::move(data), complete, error); });
}

std::error_code TCPLink::socketReadError() const {
    if (socketError_ == asio::error::eof) {
        return error_code(asio::ssl::error::stream_truncated);
    }
    return socketError_;
}

// The read holds the receive it serves, if any, so that a queue stopping with the read outstanding
// drops the receive's handler with it.
void TCPLink::readSocket(std::shared_ptr<Receiving> receiving) {
    if (socketReading_ || socketDropped_) {
        return;
    }
    socketReading_ = true;
    socket_.async_read_some(
        readRoom(), [self = shared_from_this(), receiving = std::move(receiving)](
                        const error_code& error, std::size_t length) { self->onSocketRead(error, length); });
}

void TCPLink::onSocketRead(const error_code& error, std::size_t length) {
    socketReading_ = false;
    if (!error) {
        wire_.incomingEnd += length;
    } else if (!socketError_) {
        socketError_ = error;
    }
    if (closed_) {
        if (shutdownSent_ && writing_.expired()) {
            drainForShutdown();
        }
        return;
    }
    fillReceive(true);
}

void TCPLink::send(Bytes data, SendHandler handler) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), data = std::move(data),
                                            handler = std::move(handler)]() mutable {
        if (self->closed_ || self->writeError_) {
            const std::error_code error =
                self->writeError_ ? self->writeError_ : make_error_code(std::errc::operation_canceled);
            if (handler) {
                asio::post(self->socket_.get_executor(),
                           [handler = std::move(handler), error] { handler(error); });
            }
            return;
        }
        self->queuedBytes_ += data.size();
        if (auto writing = self->writing_.lock()) {
            writing->queued.push_back({std::move(data), std::move(handler)});
            return;
        }
        auto writing = std::make_shared<Writing>();
        writing->queued.push_back({std::move(data), std::move(handler)});
        self->writing_ = writing;
        self->startWrite(std::move(writing));
    });
}

// Sends what the TLS library produced on its own (an alert, a key update answer, close_notify)
// when no write is in flight to carry it.
void TCPLink::flushOutput() {
    if (!writing_.expired() || wire_.outgoing.empty()) {
        return;
    }
    if (writeError_ || socketDropped_) {
        wire_.outgoing.clear();
        return;
    }
    auto writing = std::make_shared<Writing>();
    writing_ = writing;
    startWrite(std::move(writing));
}

void TCPLink::startWrite(std::shared_ptr<Writing> writing) {
    writing->handlers.clear();
    if (const std::error_code error = encrypt(*writing)) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), writing = std::move(writing), error] {
            self->onWrite(writing, error);
        });
        return;
    }
    // The buffer just written becomes the next one the library writes into.
    writing->buffer.clear();
    writing->buffer.swap(wire_.outgoing);
    inFlightBytes_ = writing->buffer.size();
    const auto buffer = asio::buffer(writing->buffer);
    asio::async_write(socket_, buffer,
                      [self = shared_from_this(), writing = std::move(writing)](
                          const error_code& error, std::size_t) { self->onWrite(writing, error); });
}

// Encrypts the next batch of queued data into the output buffer; the handlers of the writes it
// finishes move to `handlers`.
std::error_code TCPLink::encrypt(Writing& writing) {
    Bytes gathered;
    auto write = [this](const std::uint8_t* bytes, std::size_t length) -> std::error_code {
        if (length == 0) {
            return {};
        }
        ERR_clear_error();
        if (SSL_write(ssl_.get(), bytes, static_cast<int>(length)) != static_cast<int>(length)) {
            return tlsFailure();
        }
        return {};
    };
    std::size_t taken = 0;
    auto& queued = writing.queued;
    while (!queued.empty() && taken < writeBatch) {
        Write& front = queued.front();
        const std::size_t left = front.data.size() - writing.offset;
        if (left < coalesceLimit && gathered.size() + left <= coalesceLimit) {
            gathered.insert(gathered.end(), front.data.begin() + static_cast<std::ptrdiff_t>(writing.offset),
                            front.data.end());
            taken += left;
            writing.handlers.push_back(std::move(front.handler));
            writing.offset = 0;
            queued.pop_front();
            continue;
        }
        if (const std::error_code error = write(gathered.data(), gathered.size())) {
            return error;
        }
        gathered.clear();
        if (left < coalesceLimit) {
            continue;
        }
        const std::size_t length = std::min(left, writeBatch - taken);
        if (const std::error_code error = write(front.data.data() + writing.offset, length)) {
            return error;
        }
        taken += length;
        writing.offset += length;
        if (writing.offset == front.data.size()) {
            writing.handlers.push_back(std::move(front.handler));
            writing.offset = 0;
            queued.pop_front();
        }
    }
    // After a failure the write's completion clears the whole count.
    queuedBytes_ -= std::min(queuedBytes_, taken);
    return write(gathered.data(), gathered.size());
}

Bytes TCPLink::takeOutput() {
    return std::exchange(wire_.outgoing, {});
}

// Where the next socket read lands: after what is still undecrypted, moved to the front first. The
// space grows (to readChunk at most) while reads keep more than half of it filled.
asio::mutable_buffer TCPLink::readRoom() {
    auto& wire = wire_;
    if (wire.incomingAt > 0) {
        std::copy(wire.incoming.begin() + static_cast<std::ptrdiff_t>(wire.incomingAt),
                  wire.incoming.begin() + static_cast<std::ptrdiff_t>(wire.incomingEnd),
                  wire.incoming.begin());
        wire.incomingEnd -= wire.incomingAt;
        wire.incomingAt = 0;
    }
    if (wire.incoming.size() < readChunk &&
        wire.incoming.size() - wire.incomingEnd <= wire.incoming.size() / 2) {
        wire.incoming.resize(std::min(readChunk, std::max(firstReadRoom, wire.incoming.size() * 2)));
    }
    return asio::buffer(wire.incoming.data() + wire.incomingEnd, wire.incoming.size() - wire.incomingEnd);
}

void TCPLink::onWrite(const std::shared_ptr<Writing>& writing, std::error_code error) {
    inFlightBytes_ = 0;
    std::vector<SendHandler> done = std::move(writing->handlers);
    writing->handlers.clear();
    std::deque<Write> failed;
    if (error) {
        writeError_ = error;
        failed.swap(writing->queued);
        writing->offset = 0;
        queuedBytes_ = 0;
        wire_.outgoing.clear();
    }
    if (!writing->queued.empty() || (!error && !wire_.outgoing.empty())) {
        startWrite(writing);
    } else {
        // A send from one of the handlers below starts a write of its own.
        writing_.reset();
        if (closed_) {
            startShutdown();
        }
    }
    for (auto& handler : done) {
        if (handler) {
            handler(error);
        }
    }
    for (auto& write : failed) {
        if (write.handler) {
            write.handler(error);
        }
    }
    resumeReceive(writing);
}

bool TCPLink::outputBacklogged() const {
    return wire_.outgoing.size() + inFlightBytes_ > encryptedBacklogLimit ||
           queuedBytes_ > queuedBacklogLimit;
}

// A receive that waited for the backlog to go down reads on once it has (or the write failed).
void TCPLink::resumeReceive(const std::shared_ptr<Writing>& writing) {
    if (!writing->pausedReceive || (outputBacklogged() && !writeError_ && writing_.lock() == writing)) {
        return;
    }
    auto receiving = std::move(writing->pausedReceive);
    if (closed_ || receiving_.lock() != receiving) {
        return;
    }
    readSocket(std::move(receiving));
}

void TCPLink::close() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->startClose(); });
}

void TCPLink::startClose() {
    if (closed_) {
        return;
    }
    if (!handshakeDone_) {
        // Nobody owns the link yet: whatever step of the handshake waits ends with the socket, and
        // the handshake's end reports it.
        aborted_ = true;
        error_code ignored;
        socket_.close(ignored);
        return;
    }
    closed_ = true;
    if (auto receiving = receiving_.lock()) {
        receiving_.reset();
        asio::post(socket_.get_executor(), [handler = std::exchange(receiving->handler, nullptr)] {
            handler({}, false, make_error_code(std::errc::operation_canceled));
        });
    }
    // Writes already queued still go out, then close_notify; the timer bounds both.
    timer_.expires_after(shutdownTimeout);
    timer_.async_wait([self = shared_from_this()](const error_code& error) {
        if (!error) {
            self->dropSocket();
        }
    });
    if (writing_.expired()) {
        startShutdown();
    }
}

// Runs once the write queue is empty: sends close_notify, then waits for the peer's.
void TCPLink::startShutdown() {
    if (socketDropped_ || writeError_ || fatal_) {
        dropSocket();
        return;
    }
    if (!shutdownSent_) {
        shutdownSent_ = true;
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        flushOutput();
        if (!writing_.expired()) {
            return;  // onWrite comes back here once close_notify is out
        }
    }
    drainForShutdown();
}

// Reads and drops whatever the peer still sends until its close_notify or the end of the stream.
void TCPLink::drainForShutdown() {
    if (socketDropped_) {
        return;
    }
    if (readEnded_) {
        dropSocket();
        return;
    }
    std::array<std::uint8_t, 16384> discard;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_read(ssl_.get(), discard.data(), static_cast<int>(discard.size()));
        if (result > 0) {
            continue;
        }
        if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ && !socketError_) {
            readSocket(nullptr);
            return;
        }
        ERR_clear_error();
        dropSocket();
        return;
    }
}

void TCPLink::dropSocket() {
    if (socketDropped_) {
        return;
    }
    socketDropped_ = true;
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    heldWhileOpen_.reset();
}

}  // namespace Pravio
