/*
 * Gives a device its lasting identity: a private key kept in the key store, its fingerprint, and a
 * certificate made from it. load() reads the key, or creates and stores one, and hands it to
 * make(), which builds and checks the rest. Only the key is stored; the certificate is made anew
 * on each call, while the fingerprint stays the same because it depends on the key alone.
 */
#include "shared/identity/Identity.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "shared/identity/Certificate.h"
#include "shared/identity/KeyStore.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/SPKI.h"

namespace Pravio {
namespace {

// The stored bytes of the account's key, made and added first when the store has no such item.
std::optional<Bytes> storedKey(const KeyStore& store, std::string_view account) {
    auto lookup = store.read(account);
    if (lookup.status == KeyStore::Status::found) {
        return std::move(lookup.data);
    }
    // Only a clear "not found" leads to a new key. After any other failure a key may well exist,
    // and making another would give the device a second identity.
    if (lookup.status != KeyStore::Status::notFound) {
        return std::nullopt;
    }
    const PKeyHandle key = P256Key::generate();
    auto bytes = key ? P256Key::storedForm(key.get()) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    // The key is returned only once the store has it, so a failed add never yields an identity
    // that would be gone at the next start.
    switch (store.add(account, *bytes)) {
        case KeyStore::AddResult::added:
            return bytes;
        case KeyStore::AddResult::alreadyThere: {
            // Another process stored a key first; its key is the one peers will learn.
            auto again = store.read(account);
            if (again.status == KeyStore::Status::found) {
                return std::move(again.data);
            }
            return std::nullopt;
        }
        case KeyStore::AddResult::failed:
            break;
    }
    return std::nullopt;
}

std::optional<Identity> makeIdentity(std::shared_ptr<EVP_PKEY> privateKey) {
    if (!privateKey) {
        return std::nullopt;
    }
    const auto fingerprint = SPKI::fingerprint(privateKey.get());
    if (!fingerprint) {
        return std::nullopt;
    }
    const auto der = makeCertificate(privateKey.get());
    if (!der) {
        return std::nullopt;
    }
    const unsigned char* cursor = der->data();
    X509Handle certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
    // Stopping before the end would mean that the bytes hold more than one certificate.
    if (!certificate || cursor != der->data() + der->size()) {
        return std::nullopt;
    }
    // Read the key back the way a peer will, so a certificate that pins anything else never leaves.
    const EVP_PKEY* certified = X509_get0_pubkey(certificate.get());
    // Both sides are optionals and the right one holds a value here, so failing to read the
    // certified key also counts as a mismatch.
    if (SPKI::fingerprint(certified) != fingerprint ||
        X509_check_private_key(certificate.get(), privateKey.get()) != 1) {
        return std::nullopt;
    }
    Identity identity;
    identity.fingerprint = *fingerprint;
    // The TLS part and the identity share one key object by reference count, so either may outlive
    // the other.
    identity.tls.privateKey = privateKey;
    // release() gives up the handle's ownership, leaving the shared pointer alone to free the
    // certificate.
    identity.tls.certificate = std::shared_ptr<X509>(certificate.release(), X509_free);
    // Moved last, because the lines above still use the pointer.
    identity.privateKey = std::move(privateKey);
    return identity;
}

}  // namespace

std::optional<Identity> Identity::make(std::shared_ptr<EVP_PKEY> privateKey) {
    auto identity = makeIdentity(std::move(privateKey));
    // Runs on success too, since OpenSSL calls made along the way may have left entries in this
    // thread's error queue.
    ERR_clear_error();
    return identity;
}

std::optional<Identity> Identity::load(std::string_view service, std::string_view account,
                                       std::optional<std::string_view> accessGroup) {
    const auto store = KeyStore::forService(service, accessGroup);
    if (!store) {
        return std::nullopt;
    }
    const auto bytes = storedKey(*store, account);
    if (!bytes) {
        return std::nullopt;
    }
    PKeyHandle key = P256Key::fromStoredForm(*bytes);
    if (!key) {
        return std::nullopt;
    }
    // Ownership passes from the unique handle to a shared pointer, which needs the matching free
    // function named.
    return make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
}

}  // namespace Pravio
