#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "shared/identity/Fingerprint.h"
#include "shared/identity/TLSIdentity.h"

namespace Pravio {

namespace asio = boost::asio;

// The TLS settings of every native connection: TLS 1.3 and nothing else, our certificate on both
// sides, no tickets and no resumption, the one application protocol, and trust decided by the
// peer's key alone (an optional pin) instead of a certificate chain. One context serves any number
// of connections; the listener keeps one, a dialer makes one per dial so it can carry that host's
// pin. Immutable once made, so it may be shared between threads.
//
// The web portal's listeners use the same driver with browser settings instead (makeWebServer).
class TLSContext {
public:
    // Called during each handshake, on the thread driving it (the link's queue), with the peer's
    // fingerprint or none, before the handshake is answered.
    using OnPeer = std::function<void(const std::optional<Fingerprint>&)>;

    // None when the identity is missing or its key does not belong to its certificate.
    static std::shared_ptr<TLSContext> make(const TLSIdentity& identity, std::optional<Fingerprint> pin,
                                            bool isListening, OnPeer onPeer);

    // What browsers need of an HTTPS server: TLS 1.2 or later, our certificate, no client
    // certificate asked for, "http/1.1" chosen when the client offers it (a client offering no
    // protocol, or only others, goes on without one). None when the identity can't be used.
    static std::shared_ptr<TLSContext> makeWebServer(const TLSIdentity& identity);

    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    asio::ssl::context& context() { return context_; }
    bool isListening() const { return isListening_; }

    // Sets up one connection's SSL object before its handshake: the server name and protocol offer
    // of a dialer, and where the verification step leaves the reason it refused a peer (the
    // pointee must outlive the handshake).
    void prepare(SSL* ssl, std::error_code* refusal) const;

    // Whether the finished handshake agreed on the application protocol these settings require.
    bool agreedOnProtocol(const SSL* ssl) const;

private:
    struct Passkey {};

public:
    TLSContext(Passkey, SSL_CTX* context, std::optional<Fingerprint> pin, bool isListening, OnPeer onPeer,
               bool isWeb = false);

private:
    static int verify(X509_STORE_CTX* store, void* self);
    static int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength,
                              const unsigned char* offered, unsigned int offeredLength, void* self);
    static int selectWebProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength,
                                 const unsigned char* offered, unsigned int offeredLength, void* self);

    asio::ssl::context context_;
    std::optional<Fingerprint> pin_;
    bool isListening_;
    OnPeer onPeer_;
    bool isWeb_;
};

}  // namespace Pravio
