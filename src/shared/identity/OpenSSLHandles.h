#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace Pravio {

// Owning handles for the OpenSSL objects the project keeps; each frees with OpenSSL's own call.
template <auto Free>
struct OpenSSLDeleter {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};

using PKeyHandle = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using PKeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using X509Handle = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using SSLContextHandle = std::unique_ptr<SSL_CTX, OpenSSLDeleter<SSL_CTX_free>>;
using BIOHandle = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using MDContextHandle = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;

// Shares ownership of an object OpenSSL reference-counts, taking one more reference.
inline std::shared_ptr<EVP_PKEY> sharedKey(EVP_PKEY* key) {
    EVP_PKEY_up_ref(key);
    return {key, EVP_PKEY_free};
}

inline std::shared_ptr<X509> sharedCertificate(X509* certificate) {
    X509_up_ref(certificate);
    return {certificate, X509_free};
}

}  // namespace Pravio
