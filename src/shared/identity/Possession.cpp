/*
 * Signs and checks the messages by which a host and a browser show that they hold their keys.
 * hostMessage and clientMessage build the bytes from a label, a nonce and a fingerprint;
 * hostSignature and verifyClientSignature pair those messages with sign and verify. sign and
 * verify each clear the OpenSSL error queue before returning, so a rejected signature leaves
 * nothing for a later call on the thread.
 */
#include "shared/identity/Possession.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "shared/identity/ECDSA.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"

namespace Pravio::Possession {
namespace {

// A 16-byte nonce and a 32-byte fingerprint after a 14-byte label give 62 bytes. The two labels
// differ, so a signature made for one direction doesn't verify in the other.
Bytes labelled(std::string_view label, ByteView nonce, ByteView fingerprint) {
    Bytes message(label.begin(), label.end());
    message.insert(message.end(), nonce.begin(), nonce.end());
    message.insert(message.end(), fingerprint.begin(), fingerprint.end());
    return message;
}

// A result of 1 alone means valid; a mismatch and an internal error both come out as false.
bool verifyDER(EVP_PKEY* key, ByteView der, ByteView message) {
    MDContextHandle context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

bool verifyAny(ByteView signature, ByteView subjectPublicKeyInfo, ByteView message) {
    // The fingerprint itself is not needed. The call proves that the bytes are exactly one P-256
    // key, so the decoding below needn't check the curve or look for trailing bytes.
    if (!SPKI::fingerprintOfDER(subjectPublicKeyInfo)) {
        return false;
    }
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    PKeyHandle key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size())));
    if (!key) {
        return false;
    }
    // A failure under the raw reading is not final; the same bytes get a second chance as DER.
    if (const auto der = signatureDERFromRaw(signature); der && verifyDER(key.get(), *der, message)) {
        return true;
    }
    // 64 bytes can also be a DER signature with short r and s, so DER is tried whatever the length.
    const auto der = strictSignatureDER(signature);
    return der && verifyDER(key.get(), *der, message);
}

}  // namespace

Bytes hostMessage(ByteView browserNonce, ByteView browserFingerprint) {
    return labelled(hostLabel, browserNonce, browserFingerprint);
}

Bytes clientMessage(ByteView hostNonce, ByteView hostFingerprint) {
    return labelled(clientLabel, hostNonce, hostFingerprint);
}

// An identity without a key, a failed signing and a failed conversion all leave raw empty and
// reach the same exit.
std::optional<Bytes> sign(const Identity& identity, ByteView message) {
    std::optional<Bytes> raw;
    if (identity.privateKey) {
        if (const auto der = signSHA256DER(identity.privateKey.get(), message)) {
            raw = rawSignatureFromDER(*der);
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
