#pragma once

#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/net/ByteLink.h"
#include "shared/net/TLSContext.h"

namespace Pravio {

// A ByteLink over one TLS 1.3 connection on TCP. A link lives on the io_context of the queue it was
// dialed or accepted on; all its completions run there. It is handed to its owner only once the
// handshake is done and the peer's key has been judged, so its fingerprint never changes.
//
// A peer can't make the link hold more than a bounded backlog: while too much output waits to be
// written (answers to its key updates, or messages queued by send), the socket is not read, so a
// peer that doesn't read is held back by TCP. Receive space is taken as data arrives.
//
// The owner must call close: outstanding work holds the link until the connection is gone. Handlers
// waiting on a read or write belong to that operation, not to the link, so a queue that stops with
// work outstanding drops them with it and no handler that holds the link's owner keeps it alive.
class TCPLink final : public ByteLink, public std::enable_shared_from_this<TCPLink> {
public:
    using Duration = std::chrono::steady_clock::duration;
    using OnPeer = TLSContext::OnPeer;
    // Exactly one of the two is set.
    using Ready = std::function<void(std::shared_ptr<TCPLink> link, std::error_code error)>;

    // How long a connection may take from the first TCP packet to a finished handshake.
    static constexpr Duration connectTimeout = std::chrono::seconds(10);
    // How long close waits for queued writes and the peer's close_notify before dropping the socket.
    static constexpr Duration shutdownTimeout = std::chrono::milliseconds(500);

    // The TLS settings shared by every native connection (see TLSContext). None when the identity
    // can't be used.
    static std::shared_ptr<TLSContext> tlsOptions(const TLSIdentity& identity, std::optional<Fingerprint> pin,
                                                  bool isListening, OnPeer onPeer);

    // The verification step, given the leaf certificate the peer presented (or none): reports the
    // fingerprint of its key to onPeer, then accepts (no error) when there is a fingerprint and it
    // equals the pin, or there is no pin.
    static std::error_code verifyPeer(X509* leaf, const OnPeer& onPeer,
                                      const std::optional<Fingerprint>& pin);

    // Connects to endpoint and runs the client handshake on queue; ready runs there once. A refusal
    // of the host's key by our pin gives TLSError::peerKeyRefused; running out of time gives
    // timed_out. When the host refuses our certificate, TLS 1.3 has already let our handshake
    // finish: the refusal arrives as the error of the link's first receive.
    static void dial(SerialQueue& queue, const asio::ip::tcp::endpoint& endpoint,
                     std::shared_ptr<TLSContext> tls, Ready ready, Duration timeout = connectTimeout);

    // Runs the server handshake on a connection the listener accepted, on the socket's io_context.
    // The link it gives back (none when it could not be made) is not the owner's yet: closing it
    // ends the handshake at once, its socket closed, and ready reports operation_canceled.
    static std::weak_ptr<TCPLink> accept(asio::ip::tcp::socket socket, std::shared_ptr<TLSContext> tls,
                                         Ready ready, Duration timeout = connectTimeout);

    // Opens a listening socket with local address reuse (never port sharing), on queue.
    static std::optional<asio::ip::tcp::acceptor> listen(SerialQueue& queue,
                                                         const asio::ip::tcp::endpoint& endpoint,
                                                         std::error_code& error);

    // ByteLink. receive runs on the link's queue; send and close may be called from any thread.
    // close acts once: a waiting receive ends at once with operation_canceled, writes already
    // queued still go out, then close_notify, all within shutdownTimeout; later sends fail. During
    // the handshake it closes the socket at once.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(Bytes data, SendHandler handler = {}) override;
    void close() override;
    std::optional<Fingerprint> peerFingerprint() const override { return fingerprint_; }
    std::string description() const override { return description_; }

    // Kept until the socket is closed (a listener's count of the descriptors in use). On the
    // link's queue.
    void holdWhileOpen(std::shared_ptr<void> held) { heldWhileOpen_ = std::move(held); }

private:
    using SSLHandle = std::unique_ptr<SSL, OpenSSLDeleter<SSL_free>>;
    struct Passkey {};
    struct Write {
        Bytes data;
        SendHandler handler;
    };
    // Held by the outstanding socket read; close takes the handler out to end the receive at once.
    struct Receiving {
        ReceiveHandler handler;
        std::size_t least = 1;
        std::size_t most = 1;
        // What has been decrypted for it so far.
        Bytes data;
    };
    // Held by the socket write in flight: the encrypted bytes it carries, whose handlers they
    // complete, and the writes behind it in the order send was called (the front one possibly
    // encrypted in part, up to `offset`).
    struct Writing {
        Bytes buffer;
        std::vector<SendHandler> handlers;
        std::deque<Write> queued;
        std::size_t offset = 0;
        // A receive that stopped reading the socket while too much output waits.
        std::shared_ptr<Receiving> pausedReceive;
    };

public:
    TCPLink(Passkey, asio::ip::tcp::socket socket, std::shared_ptr<TLSContext> tls);

private:
    static std::shared_ptr<TCPLink> make(asio::ip::tcp::socket socket, std::shared_ptr<TLSContext> tls,
                                         const Ready& ready, std::error_code& error);

    void handshake(bool isServer, Ready ready, Duration timeout);
    void stepHandshake(const Ready& ready);
    void continueHandshake(int result, std::error_code error, const Ready& ready);
    void finishHandshake(std::error_code error, const Ready& ready);
    void fillReceive(bool fromSocket);
    void readSocket(std::shared_ptr<Receiving> receiving);
    void onSocketRead(const boost::system::error_code& error, std::size_t length);
    void flushOutput();
    void startWrite(std::shared_ptr<Writing> writing);
    void onWrite(const std::shared_ptr<Writing>& writing, std::error_code error);
    std::error_code encrypt(Writing& writing);
    bool outputBacklogged() const;
    void resumeReceive(const std::shared_ptr<Writing>& writing);
    Bytes takeOutput();
    asio::mutable_buffer readRoom();
    std::error_code socketReadError() const;
    void startClose();
    void startShutdown();
    void drainForShutdown();
    void dropSocket();

    // Declared before the socket, so it goes after it.
    std::shared_ptr<void> heldWhileOpen_;
    std::shared_ptr<TLSContext> tls_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    // Bytes between the socket and the TLS library, which reads and writes them through a BIO of
    // ours: what came off the socket and is not yet decrypted lies in `incoming` from `incomingAt`
    // to `incomingEnd`; what the library produced and is not yet written is `outgoing`. Whole runs
    // of records move through them, so socket calls stay few and large, with no copy in between.
    struct Wire {
        Bytes incoming;
        std::size_t incomingAt = 0;
        std::size_t incomingEnd = 0;
        Bytes outgoing;
    };
    static const BIO_METHOD* wireMethod();

    Wire wire_;
    SSLHandle ssl_;
    // Set by the verification step when it turns the peer away.
    std::error_code refusal_;
    bool handshakeDone_ = false;
    bool timedOut_ = false;
    // Closed during the handshake.
    bool aborted_ = false;
    std::string description_;
    std::optional<Fingerprint> fingerprint_;

    // Set while a receive waits.
    std::weak_ptr<Receiving> receiving_;
    // One socket read is outstanding at most.
    bool socketReading_ = false;
    // How the socket's stream ended (its end of file or a failure), once seen.
    boost::system::error_code socketError_;
    // The peer's end of stream or a read error, once seen.
    bool readEnded_ = false;
    std::error_code readError_;
    // The TLS library reported a fatal error; no close_notify may follow.
    bool fatal_ = false;

    // Set while a write is in flight; there is at most one.
    std::weak_ptr<Writing> writing_;
    std::error_code writeError_;
    // Bytes given to send and not yet encrypted, and bytes of the socket write in flight.
    std::size_t queuedBytes_ = 0;
    std::size_t inFlightBytes_ = 0;

    bool closed_ = false;
    bool shutdownSent_ = false;
    bool socketDropped_ = false;
};

}  // namespace Pravio
