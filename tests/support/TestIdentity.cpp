/*
 * Makes throwaway TLS identities: a new key pair and a certificate signed with that same key. The
 * identity shares ownership of both OpenSSL objects, so copies of it can outlive one another.
 * fingerprintOf and writePEM work on a finished identity, the first to name its key, the second to
 * put key and certificate on disk.
 */
#include "support/TestIdentity.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"

namespace Pravio::Testing {

TLSIdentity makeTestIdentity(TestKey kind) {
    PKeyHandle key(kind == TestKey::p256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    X509Handle certificate(X509_new());
    if (!key || !certificate) {
        throw std::runtime_error("test key generation failed");
    }
    X509* cert = certificate.get();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, which tolerates clocks that differ a little, until 86400 s, or 24
    // hours, from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("pravio test"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key.get());
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's length, so success is a positive number rather than exactly 1.
    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("test certificate signing failed");
    }
    return TLSIdentity{.privateKey = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free),
                       .certificate = std::shared_ptr<X509>(certificate.release(), X509_free)};
}

std::optional<Fingerprint> fingerprintOf(const TLSIdentity& identity) {
    // Only the key goes in, so two certificates for one key give the same fingerprint.
    return SPKI::fingerprint(identity.privateKey.get());
}

PEMFiles writePEM(const TLSIdentity& identity, const std::filesystem::path& directory,
                  const std::string& stem) {
    std::filesystem::create_directories(directory);
    // A stem of "host" gives host.crt and host.key; existing files of those names are overwritten.
    PEMFiles files{.certificate = (directory / (stem + ".crt")).string(),
                   .key = (directory / (stem + ".key")).string()};
    auto open = [](const std::string& path) {
        return std::unique_ptr<std::FILE, int (*)(std::FILE*)>(std::fopen(path.c_str(), "w"), std::fclose);
    };
    // The handles close, and so flush, as the function returns, before the caller can use the
    // paths. The key is written without a passphrase.
    auto certificate = open(files.certificate);
    auto key = open(files.key);
    if (!certificate || !key || PEM_write_X509(certificate.get(), identity.certificate.get()) != 1 ||
        PEM_write_PrivateKey(key.get(), identity.privateKey.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        throw std::runtime_error("writing PEM files failed");
    }
    return files;
}

}  // namespace Pravio::Testing
