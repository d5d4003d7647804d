#include "shared/identity/Possession.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "shared/identity/ECDSA.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"

namespace Pravio::Possession {
namespace {

using SignatureHandle = std::unique_ptr<ECDSA_SIG, OpenSSLDeleter<ECDSA_SIG_free>>;

Bytes labelled(std::string_view label, ByteView nonce, ByteView fingerprint) {
    Bytes message(label.begin(), label.end());
    message.insert(message.end(), nonce.begin(), nonce.end());
    message.insert(message.end(), fingerprint.begin(), fingerprint.end());
    return message;
}

std::optional<Bytes> encoded(const ECDSA_SIG* signature) {
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &out);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::optional<Bytes> derFromRaw(ByteView raw) {
    if (raw.size() != 64) {
        return std::nullopt;
    }
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    SignatureHandle signature(ECDSA_SIG_new());
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    return encoded(signature.get());
}

// Only strict DER: the bytes must be exactly what OpenSSL would write for the same values.
std::optional<Bytes> strictDER(ByteView der) {
    const unsigned char* cursor = der.data();
    SignatureHandle signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature || cursor != der.data() + der.size()) {
        return std::nullopt;
    }
    auto again = encoded(signature.get());
    if (!again || !std::equal(again->begin(), again->end(), der.begin(), der.end())) {
        return std::nullopt;
    }
    return again;
}

std::optional<Bytes> rawFromDER(ByteView der) {
    const unsigned char* cursor = der.data();
    SignatureHandle signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature || cursor != der.data() + der.size()) {
        return std::nullopt;
    }
    Bytes raw(64);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return raw;
}

bool verifyDER(EVP_PKEY* key, ByteView der, ByteView message) {
    MDContextHandle context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

bool verifyAny(ByteView signature, ByteView subjectPublicKeyInfo, ByteView message) {
    if (!SPKI::fingerprintOfDER(subjectPublicKeyInfo)) {
        return false;
    }
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    PKeyHandle key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size())));
    if (!key) {
        return false;
    }
    if (const auto der = derFromRaw(signature); der && verifyDER(key.get(), *der, message)) {
        return true;
    }
    // 64 bytes can also be a DER signature with short r and s, so DER is tried whatever the length.
    const auto der = strictDER(signature);
    return der && verifyDER(key.get(), *der, message);
}

}  // namespace

Bytes hostMessage(ByteView browserNonce, ByteView browserFingerprint) {
    return labelled(hostLabel, browserNonce, browserFingerprint);
}

Bytes clientMessage(ByteView hostNonce, ByteView hostFingerprint) {
    return labelled(clientLabel, hostNonce, hostFingerprint);
}

std::optional<Bytes> sign(const Identity& identity, ByteView message) {
    std::optional<Bytes> raw;
    if (identity.privateKey) {
        if (const auto der = signSHA256DER(identity.privateKey.get(), message)) {
            raw = rawFromDER(*der);
        }
    }
    ERR_clear_error();
    return raw;
}

bool verify(ByteView signature, ByteView subjectPublicKeyInfo, ByteView message) {
    const bool valid = verifyAny(signature, subjectPublicKeyInfo, message);
    ERR_clear_error();
    return valid;
}

std::optional<Bytes> hostSignature(const Identity& host, ByteView browserNonce, ByteView browserFingerprint) {
    return sign(host, hostMessage(browserNonce, browserFingerprint));
}

bool verifyClientSignature(ByteView signature, ByteView browserSubjectPublicKeyInfo, ByteView sessionNonce,
                           ByteView hostFingerprint) {
    return verify(signature, browserSubjectPublicKeyInfo, clientMessage(sessionNonce, hostFingerprint));
}

}  // namespace Pravio::Possession
