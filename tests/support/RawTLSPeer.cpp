/*
 * Connects as a TLS 1.3 client with OpenSSL on a plain socket and pushes data until the other side
 * stops taking it. Both constructors end in handshake, which leaves the socket non-blocking. The
 * two send methods depend on that: a full socket then shows up as SSL_ERROR_WANT_WRITE, and
 * waitWritable can bound the wait. Neither of them calls SSL_read, so application data from the
 * peer stays unread.
 */
#include "support/RawTLSPeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "shared/wire/Protocol.h"

namespace Pravio::Testing {

RawTLSPeer::RawTLSPeer(const asio::ip::tcp::endpoint& endpoint, const TLSIdentity& identity)
    : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because TCP settles its window scaling while connecting.
    const int small = 65536;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port());
    address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect");
    }
    handshake(identity);
}

RawTLSPeer::RawTLSPeer(int connected, const TLSIdentity& identity)
    : fd_(connected), context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    try {
        handshake(identity);
    } catch (...) {
        // The destructor doesn't run for a constructor that throws, so the socket taken over is
        // closed here, after the SSL object that uses it.
        ssl_.reset();
        ::close(fd_);
        throw;
    }
}

void RawTLSPeer::handshake(const TLSIdentity& identity) {
    SSL_CTX* context = context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_use_certificate(context, identity.certificate.get());
    SSL_CTX_use_PrivateKey(context, identity.privateKey.get());
    // ALPN wants a length byte before the name: a 5-character name becomes 6 bytes, the first of
    // them 5. One byte limits the name to 255 characters.
    std::string protocols(1, static_cast<char>(alpn.size()));
    protocols += alpn;
    SSL_CTX_set_alpn_protos(context, reinterpret_cast<const unsigned char*>(protocols.data()),
                            static_cast<unsigned>(protocols.size()));
    ssl_.reset(SSL_new(context));
    SSL_set_fd(ssl_.get(), fd_);
    SSL_set_tlsext_host_name(ssl_.get(), "pravio");
    if (SSL_connect(ssl_.get()) != 1) {
        throw std::runtime_error("handshake failed");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawTLSPeer::~RawTLSPeer() {
    ssl_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawTLSPeer::waitWritable(std::chrono::milliseconds stall) const {
    pollfd wanted{fd_, POLLOUT, 0};
    // poll also returns 1 for an error or hang-up alone, so POLLOUT itself is checked.
    return ::poll(&wanted, 1, static_cast<int>(stall.count())) == 1 && (wanted.revents & POLLOUT);
}

std::size_t RawTLSPeer::sendKeyUpdates(std::size_t limit, std::chrono::milliseconds stall) {
    std::size_t sent = 0;
    // True while an update is queued but not fully written. The next round then only repeats
    // SSL_do_handshake, since another SSL_key_update would ask for a further update. `sent` counts
    // finished ones only.
    bool halfSent = false;
    while (sent < limit) {
        if (!halfSent && SSL_key_update(ssl_.get(), SSL_KEY_UPDATE_REQUESTED) != 1) {
            break;
        }
        // The update goes out with the next handshake step.
        const int result = SSL_do_handshake(ssl_.get());
        if (result == 1) {
            halfSent = false;
            ++sent;
            continue;
        }
        if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_WRITE || !waitWritable(stall)) {
            break;
        }
        halfSent = true;
    }
    return sent;
}

std::size_t RawTLSPeer::sendRepeatedly(ByteView message, std::size_t limit, std::chrono::milliseconds stall) {
    std::size_t sent = 0;
    for (std::size_t count = 0; count < limit; ++count) {
        std::size_t at = 0;
        while (at < message.size()) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_.get(), message.data() + at, message.size() - at, &written) == 1) {
                at += written;
                sent += written;
                continue;
            }
            // SSL_write_ex returns 0 on failure, hence the 0. After WANT_WRITE OpenSSL expects the
            // same write again, and it gets it because `at` hasn't moved. Each wait has the full
            // `stall`, so slow progress doesn't end the run.
            if (SSL_get_error(ssl_.get(), 0) != SSL_ERROR_WANT_WRITE || !waitWritable(stall)) {
                return sent;
            }
        }
    }
    return sent;
}

}  // namespace Pravio::Testing
