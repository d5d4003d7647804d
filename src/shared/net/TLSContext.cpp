#include "shared/net/TLSContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

// Where each SSL object keeps the refusal slot of its connection.
int refusalIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

constexpr std::string_view webProtocol = "http/1.1";

// The offered protocol named `wanted`, from a list in its wire form, or none.
std::optional<std::string_view> findProtocol(const unsigned char* offered, unsigned int offeredLength,
                                             std::string_view wanted) {
    unsigned int at = 0;
    while (at < offeredLength) {
        const unsigned int length = offered[at];
        if (at + 1 + length > offeredLength) {
            break;
        }
        const std::string_view name(reinterpret_cast<const char*>(offered + at + 1), length);
        if (name == wanted) {
            return name;
        }
        at += 1 + length;
    }
    return std::nullopt;
}

// The protocol list in its wire form: one length byte, then the name.
std::string protocolList() {
    std::string list(1, static_cast<char>(alpn.size()));
    list += alpn;
    return list;
}

}  // namespace

std::shared_ptr<TLSContext> TLSContext::make(const TLSIdentity& identity, std::optional<Fingerprint> pin,
                                             bool isListening, OnPeer onPeer) {
    if (!identity) {
        return nullptr;
    }
    SSLContextHandle handle(SSL_CTX_new(isListening ? TLS_server_method() : TLS_client_method()));
    if (!handle) {
        return nullptr;
    }
    SSL_CTX* ctx = handle.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return nullptr;
    }
    if (SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.privateKey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Every connection makes a full handshake and proves its key afresh.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // A listener demands a client certificate; both sides judge the peer only in `verify`.
    SSL_CTX_set_verify(ctx, isListening ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       nullptr);

    // The asio context owns the handle from here on and frees it.
    auto made = std::make_shared<TLSContext>(Passkey{}, handle.release(), std::move(pin), isListening,
                                             std::move(onPeer));
    SSL_CTX_set_cert_verify_callback(made->context_.native_handle(), &TLSContext::verify, made.get());
    if (isListening) {
        SSL_CTX_set_alpn_select_cb(made->context_.native_handle(), &TLSContext::selectProtocol, made.get());
    }
    return made;
}

std::shared_ptr<TLSContext> TLSContext::makeWebServer(const TLSIdentity& identity) {
    if (!identity) {
        return nullptr;
    }
    SSLContextHandle handle(SSL_CTX_new(TLS_server_method()));
    if (!handle) {
        return nullptr;
    }
    SSL_CTX* ctx = handle.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.privateKey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Each request is a connection of its own; nothing is worth resuming.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    auto made = std::make_shared<TLSContext>(Passkey{}, handle.release(), std::nullopt, true, nullptr, true);
    SSL_CTX_set_alpn_select_cb(made->context_.native_handle(), &TLSContext::selectWebProtocol, made.get());
    return made;
}

TLSContext::TLSContext(Passkey, SSL_CTX* context, std::optional<Fingerprint> pin, bool isListening,
                       OnPeer onPeer, bool isWeb)
    : context_(context),
      pin_(std::move(pin)),
      isListening_(isListening),
      onPeer_(std::move(onPeer)),
      isWeb_(isWeb) {}

void TLSContext::prepare(SSL* ssl, std::error_code* refusal) const {
    SSL_set_ex_data(ssl, refusalIndex(), refusal);
    if (!isListening_) {
        const std::string name(tlsServerName);
        SSL_set_tlsext_host_name(ssl, name.c_str());
        const std::string list = protocolList();
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<unsigned int>(list.size()));
    }
}

bool TLSContext::agreedOnProtocol(const SSL* ssl) const {
    if (isWeb_) {
        return true;
    }
    const unsigned char* selected = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &selected, &length);
    return selected && std::string_view(reinterpret_cast<const char*>(selected), length) == alpn;
}

// Stands in for chain evaluation entirely: no trust store, no dates, no names; the key decides.
int TLSContext::verify(X509_STORE_CTX* store, void* self) {
    const auto& context = *static_cast<const TLSContext*>(self);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* refusal = ssl ? static_cast<std::error_code*>(SSL_get_ex_data(ssl, refusalIndex())) : nullptr;

    const std::error_code verdict =
        TCPLink::verifyPeer(X509_STORE_CTX_get0_cert(store), context.onPeer_, context.pin_);
    if (!verdict) {
        return 1;
    }
    if (refusal) {
        *refusal = verdict;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Only our protocol is spoken; a client that offers others but not ours is turned away here, one
// that offers none is turned away once the handshake is done.
int TLSContext::selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                               const unsigned char* offered, unsigned int offeredLength, void*) {
    const auto found = findProtocol(offered, offeredLength, alpn);
    if (!found) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = reinterpret_cast<const unsigned char*>(found->data());
    *outLength = static_cast<unsigned char>(found->size());
    return SSL_TLSEXT_ERR_OK;
}

// A browser offering other protocols only (h2 alone) still gets the page over HTTP/1.1 without a
// protocol named, rather than a failed handshake.
int TLSContext::selectWebProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                                  const unsigned char* offered, unsigned int offeredLength, void*) {
    const auto found = findProtocol(offered, offeredLength, webProtocol);
    if (!found) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = reinterpret_cast<const unsigned char*>(found->data());
    *outLength = static_cast<unsigned char>(found->size());
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace Pravio
