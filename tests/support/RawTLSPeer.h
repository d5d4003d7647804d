#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "shared/base/Bytes.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/TLSIdentity.h"

namespace Pravio::Testing {

// A TLS 1.3 client written straight on the TLS library, for what our own link never does to a
// peer: ask for key update after key update, or send without ever reading. It presents the given
// identity with our protocol name, so a listener of ours lets it in. Its socket buffers are small,
// so what it manages to send shows what the other side took in rather than what the kernel holds.
class RawTLSPeer {
public:
    // Connects and finishes the handshake, blocking; throws when either fails.
    RawTLSPeer(const asio::ip::tcp::endpoint& endpoint, const TLSIdentity& identity);
    // Takes over a socket connected a while ago (a device slow to begin) and finishes the handshake
    // on it, blocking; throws when it fails.
    RawTLSPeer(int connected, const TLSIdentity& identity);
    ~RawTLSPeer();

    RawTLSPeer(const RawTLSPeer&) = delete;
    RawTLSPeer& operator=(const RawTLSPeer&) = delete;

    // Sends key updates that ask for one in return, until `limit` have gone out or none could go
    // out for `stall`; returns how many went out.
    std::size_t sendKeyUpdates(std::size_t limit, std::chrono::milliseconds stall);
    // Sends `message` up to `limit` times, stopping early when nothing could go out for `stall`;
    // returns the bytes that went out.
    std::size_t sendRepeatedly(ByteView message, std::size_t limit, std::chrono::milliseconds stall);

private:
    void handshake(const TLSIdentity& identity);
    // Waits for the socket to take more; false when `stall` passed first.
    bool waitWritable(std::chrono::milliseconds stall) const;

    int fd_ = -1;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
};

}  // namespace Pravio::Testing
