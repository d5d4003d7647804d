#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace Pravio {

// What a TLS context presents: the device's self-signed certificate and its private key.
// Copies share the same immutable OpenSSL objects.
struct TLSIdentity {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::shared_ptr<X509> certificate;

    explicit operator bool() const { return privateKey && certificate; }
};

}  // namespace Pravio
