/*
 * Runs one TLS connection over TCP as callbacks on its executor's queue. dial and accept both go
 * through make, handshake and finishHandshake, which hands the link or an error to ready. After
 * that, receive continues in onRead, and send in startWrite and onWrite, with one read and one
 * write in flight at a time. The weak pointers receiving_ and writing_ tell whether an operation
 * is running, since its completion handler keeps the object alive. close refuses new work, lets
 * queued writes finish, then ends the connection through startShutdown and dropSocket.
 */
#include "shared/TCPLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <sstream>
#include <utility>

#include "shared/SPKI.h"
#include "shared/TLSError.h"

namespace Pravio {
namespace {

using boost::system::error_code;
using tcp = asio::ip::tcp;

// A TLS record carries at most 16 KiB and one read returns at most one record, so a receive that
// may stop early never needs a larger buffer.
constexpr std::size_t readChunk = 16384;
// Small messages queued behind each other go out in one write of at most this size, so a burst of
// input events becomes a few TLS records instead of one each.
constexpr std::size_t coalesceLimit = 16384;

std::string endpointText(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

// The key is borrowed from the certificate, so nothing is freed here.
std::optional<Fingerprint> fingerprintOf(X509* certificate) {
    if (!certificate) {
        return std::nullopt;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    return key ? SPKI::fingerprint(key) : std::nullopt;
}

}  // namespace

std::shared_ptr<TLSContext> TCPLink::tlsOptions(const TLSIdentity& identity, std::optional<Fingerprint> pin,
                                                bool isListening, OnPeer onPeer) {
    return TLSContext::make(identity, std::move(pin), isListening, std::move(onPeer));
}

// onPeer hears the fingerprint before the verdict, even one about to be refused, and nullopt when
// there is no certificate or usable key. Without a pin, any key that yields a fingerprint passes;
// with one, only an equal fingerprint does.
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

// tls must not be null; make checks that first. stream_ is built on the context, so tls_ has to be
// initialised before it and outlive it. The address of refusal_ goes to prepare so that
// finishHandshake can report a refusal in place of the general handshake error.
TCPLink::TCPLink(Passkey, tcp::socket socket, std::shared_ptr<TLSContext> tls)
    : tls_(std::move(tls)), stream_(std::move(socket), tls_->context()), timer_(stream_.get_executor()) {
    tls_->prepare(stream_.native_handle(), &refusal_);
}

// On failure the caller gets null and ready gets the error through a posted call, so ready never
// runs inside make and callers simply return. The executor is copied first because the socket is
// moved away.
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
                // If shared_ptr cannot allocate its control block, it calls this deleter itself,
                // so the released link is not leaked.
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
    // A listening context cannot dial; dropping it turns the mistake into make's invalid_argument.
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
        // Closing the socket aborts the pending connect or handshake, whose completion then
        // reaches finishHandshake; timedOut_ lets that report timed_out rather than the abort. The
        // handshakeDone_ test covers an expiry that was already queued when the timer was
        // cancelled.
        link->timer_.async_wait([link](const error_code& error) {
            if (!error && !link->handshakeDone_) {
                link->timedOut_ = true;
                link->stream_.lowest_layer().close();
            }
        });
        link->stream_.lowest_layer().async_connect(
            endpoint, [link, ready = std::move(ready)](const error_code& error) {
                if (error) {
                    link->finishHandshake(error, ready);
                    return;
                }
                error_code ignored;
                // Without this, Nagle's algorithm could hold a small message back until earlier
                // data is acknowledged. Failing to set it does not stop the connection.
                link->stream_.lowest_layer().set_option(tcp::no_delay(true), ignored);
                link->handshake(Stream::client, ready, Duration::zero());
            });
    });
}

void TCPLink::accept(tcp::socket socket, std::shared_ptr<TLSContext> tls, Ready ready, Duration timeout) {
    std::error_code error;
    if (tls && !tls->isListening()) {
        tls = nullptr;
    }
    error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    auto link = make(std::move(socket), std::move(tls), ready, error);
    if (!link) {
        return;
    }
    link->description_ = endpointText(remote);
    asio::dispatch(link->stream_.get_executor(), [link, ready = std::move(ready), timeout]() mutable {
        link->handshake(Stream::server, std::move(ready), timeout);
    });
}

// Each step runs only if those before it succeeded, so error holds the first failure. The acceptor
// comes back already listening, and accepting connections is left to the caller. On failure its
// destructor closes the descriptor.
std::optional<tcp::acceptor> TCPLink::listen(SerialQueue& queue, const tcp::endpoint& endpoint,
                                             std::error_code& error) {
    tcp::acceptor acceptor(queue.context());
    error_code failure;
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        // Must precede bind: it lets a restarted host take the port again while old connections
        // linger in TIME_WAIT.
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
void TCPLink::handshake(Stream::handshake_type type, Ready ready, Duration timeout) {
    auto self = shared_from_this();
    if (timeout != Duration::zero()) {
        timer_.expires_after(timeout);
        timer_.async_wait([self](const error_code& error) {
            if (!error && !self->handshakeDone_) {
                self->timedOut_ = true;
                self->stream_.lowest_layer().close();
            }
        });
    }
    stream_.async_handshake(type, [self, ready = std::move(ready)](const error_code& error) {
        self->finishHandshake(error, ready);
    });
}

// A failed connect and a completed handshake both end here. The first call settles the result, so
// ready runs once, with either the link or an error.
void TCPLink::finishHandshake(std::error_code error, const Ready& ready) {
    if (handshakeDone_) {
        return;
    }
    handshakeDone_ = true;
    timer_.cancel();
    // A timeout outranks a refusal, and both outrank the stream's own error, which is only their
    // consequence. The agreed protocol is checked only after a handshake that succeeded.
    if (timedOut_) {
        error = std::make_error_code(std::errc::timed_out);
    } else if (refusal_) {
        error = refusal_;
    } else if (!error && !TLSContext::agreedOnProtocol(stream_.native_handle())) {
        error = TLSError::protocolMismatch;
    }
    if (error) {
        // A failed link skips close_notify, and closed_ makes a later close do nothing.
        closed_ = true;
        dropSocket();
        ready(nullptr, error);
        return;
    }
    // Set before ready runs, so the link is complete when it is handed over.
    fingerprint_ = fingerprintOf(SSL_get0_peer_certificate(stream_.native_handle()));
    ready(shared_from_this(), {});
}

// Hands over at least minimum bytes unless the stream ends or fails first. Refusals are posted, so
// the handler never runs inside the call to receive, even when that call is made on the queue.
void TCPLink::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), minimum, maximum,
                                            handler = std::move(handler)]() mutable {
        const auto executor = self->stream_.get_executor();
        if (self->closed_) {
            asio::post(executor, [handler = std::move(handler)] {
                handler({}, false, make_error_code(std::errc::operation_canceled));
            });
            return;
        }
        // One receive at a time: a second gets operation_in_progress and leaves the first alone.
        // Once reading has ended, further receives get the same recorded end again.
        if (self->readEnded_ || !self->receiving_.expired()) {
            const bool complete = self->readEnded_;
            const std::error_code error =
                self->readEnded_ ? self->readError_ : make_error_code(std::errc::operation_in_progress);
            asio::post(executor,
                       [handler = std::move(handler), complete, error] { handler({}, complete, error); });
            return;
        }
        // A minimum of 0 counts as 1. With minimum 4 and maximum 100000 the buffer is 16384 bytes;
        // with minimum 20000 and maximum 50000 it is 20000, since the minimum has to fit.
        const std::size_t least = std::max<std::size_t>(minimum, 1);
        const std::size_t most = std::max(least, maximum);
        auto receiving = std::make_shared<Receiving>(Receiving{std::move(handler)});
        self->receiving_ = receiving;
        self->readBuffer_.resize(std::max(least, std::min(most, readChunk)));
        asio::async_read(self->stream_, asio::buffer(self->readBuffer_), asio::transfer_at_least(least),
                         [self, receiving](const error_code& error, std::size_t length) {
                             self->onRead(*receiving, error, length);
                         });
    });
}

// Bytes that came before the end are delivered along with it: with a minimum of 10, an orderly end
// after 3 bytes hands over those 3 with complete set and no error.
void TCPLink::onRead(Receiving& receiving, const boost::system::error_code& failure, std::size_t length) {
    Bytes data = std::move(readBuffer_);
    data.resize(length);
    readBuffer_ = {};
    // The handler may receive again at once.
    receiving_.reset();
    auto handler = std::move(receiving.handler);
    receiving.handler = nullptr;
    if (!handler) {
        return;  // close already ended this receive
    }
    bool complete = false;
    std::error_code error;
    if (failure) {
        readEnded_ = true;
        if (failure == asio::error::eof) {
            complete = true;  // the peer's close_notify: an orderly end
        } else {
            // stream_truncated: the TCP stream ended without close_notify, so the end may be forged.
            complete = failure == asio::ssl::error::stream_truncated;
            error = failure;
        }
        readError_ = error;
    }
    handler(std::move(data), complete, error);
}

// The handler may be empty. Success means the bytes were written to the socket, not that the peer
// has read them.
void TCPLink::send(Bytes data, SendHandler handler) {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), data = std::move(data),
                                            handler = std::move(handler)]() mutable {
        if (self->closed_ || self->writeError_) {
            const std::error_code error =
                self->writeError_ ? self->writeError_ : make_error_code(std::errc::operation_canceled);
            if (handler) {
                asio::post(self->stream_.get_executor(),
                           [handler = std::move(handler), error] { handler(error); });
            }
            return;
        }
        // async_write consists of several smaller writes, and a second one started meanwhile could
        // interleave with it. Later messages therefore wait in the running write's queue.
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

// The queue must not be empty. A lone message, or a front one of at least coalesceLimit, is moved
// without copying; otherwise messages are joined while they fit. Sizes 10000, 5000 and 2000 give
// one write of 15000 and leave 2000 for the next, because 17000 exceeds 16384.
void TCPLink::startWrite(std::shared_ptr<Writing> writing) {
    auto& queued = writing->queued;
    writing->handlers.clear();
    if (queued.size() == 1 || queued.front().data.size() >= coalesceLimit) {
        writing->buffer = std::move(queued.front().data);
        writing->handlers.push_back(std::move(queued.front().handler));
        queued.pop_front();
    } else {
        writing->buffer.clear();
        while (!queued.empty() && writing->buffer.size() + queued.front().data.size() <= coalesceLimit) {
            const Bytes& data = queued.front().data;
            writing->buffer.insert(writing->buffer.end(), data.begin(), data.end());
            writing->handlers.push_back(std::move(queued.front().handler));
            queued.pop_front();
        }
    }
    // Taken before writing is moved into the handler. The bytes stay where they are, as the
    // handler keeps the Writing object alive until the write ends.
    const auto buffer = asio::buffer(writing->buffer);
    asio::async_write(stream_, buffer,
                      [self = shared_from_this(), writing = std::move(writing)](
                          const error_code& error, std::size_t) { self->onWrite(writing, error); });
}

void TCPLink::onWrite(const std::shared_ptr<Writing>& writing, std::error_code error) {
    // Taken out first, because startWrite fills writing->handlers with those of the next batch.
    std::vector<SendHandler> done = std::move(writing->handlers);
    writing->handlers.clear();
    std::deque<Write> failed;
    // A write error is final: queued messages are not tried, their handlers get the same error
    // after those of the failed batch, and later sends are refused with it.
    if (error) {
        writeError_ = error;
        failed.swap(writing->queued);
    }
    if (!writing->queued.empty()) {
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
}

void TCPLink::close() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->startClose(); });
}

void TCPLink::startClose() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // The pending receive is cancelled here. Its emptied handler makes onRead return quietly when
    // the read itself completes later.
    if (auto receiving = receiving_.lock()) {
        receiving_.reset();
        asio::post(stream_.get_executor(), [handler = std::exchange(receiving->handler, nullptr)] {
            handler({}, false, make_error_code(std::errc::operation_canceled));
        });
    }
    // Writes already queued still go out, then close_notify; the timer bounds both.
    auto self = shared_from_this();
    timer_.expires_after(shutdownTimeout);
    timer_.async_wait([self](const error_code& error) {
        if (!error) {
            self->dropSocket();
        }
    });
    // With a write still running, onWrite starts the shutdown once the queue is empty.
    if (writing_.expired()) {
        startShutdown();
    }
}

// After a write error no close_notify can follow, so the socket is dropped directly. Otherwise
// async_shutdown sends close_notify and waits for the peer's; startClose's timer cuts that wait
// short if no answer comes.
void TCPLink::startShutdown() {
    if (socketDropped_ || writeError_) {
        dropSocket();
        return;
    }
    stream_.async_shutdown([self = shared_from_this()](const error_code&) { self->dropSocket(); });
}

// A failed handshake, a finished shutdown and the close timer can each lead here, so only the
// first call acts. Closing the socket makes pending operations complete with an error, which
// releases the references to the link that they hold.
void TCPLink::dropSocket() {
    if (socketDropped_) {
        return;
    }
    socketDropped_ = true;
    timer_.cancel();
    error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

}  // namespace Pravio
