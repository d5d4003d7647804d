/*
 * Turns a short code into proofs that each side can check. newCode makes the code to show and
 * normalize cleans up what was typed; secret stretches the code with PBKDF2 over a salt made of
 * the label, the nonce and both fingerprints. clientProof and hostProof then derive a key per role
 * from that secret and authenticate the two fingerprints with it. verifyProof recomputes the
 * expected proof and compares. Failures travel as none, so a zero-filled array isn't taken for a
 * result.
 */
#include "shared/identity/Pairing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <memory>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/Random.h"

namespace Pravio {
namespace Pairing {
namespace {

using KDFHandle = std::unique_ptr<EVP_KDF, OpenSSLDeleter<EVP_KDF_free>>;
using KDFContextHandle = std::unique_ptr<EVP_KDF_CTX, OpenSSLDeleter<EVP_KDF_CTX_free>>;

// Compares with the ASCII range directly, so the locale has no say in what counts as a digit.
bool isCode(std::string_view code) {
    if (code.size() != 8) {
        return false;
    }
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Runs either KDF, named by the algorithm, and fills the whole span. The parameter array must
// finish with an end marker, since no length is passed. The error queue is cleared on success and
// failure alike, so nothing is left there for a later OpenSSL call on this thread.
bool derive(const char* algorithm, OSSL_PARAM* params, std::span<std::uint8_t> out) {
    KDFHandle kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr));
    KDFContextHandle context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    const bool ok = context && EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1;
    ERR_clear_error();
    return ok;
}

// HKDF with the label as its info gives each role its own key, and HMAC then covers the two
// fingerprints in the order given. Both the label and the order differ between the roles, so one
// side's proof doesn't pass for the other's.
std::optional<Proof> proof(const Secret& secret, std::string_view label, ByteView first, ByteView second) {
    std::array<std::uint8_t, 32> key{};
    char digest[] = "SHA256";
    // An absent salt is HKDF's empty salt.
    OSSL_PARAM hkdf[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    if (!derive("HKDF", hkdf, key)) {
        return std::nullopt;
    }
    Bytes message(first.begin(), first.end());
    message.insert(message.end(), second.begin(), second.end());
    Proof out{};
    unsigned int length = 0;
    const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(),
                         message.size(), out.data(), &length) != nullptr &&
                    length == out.size();
    // Wiped before the result is examined, so both outcomes pass through it. OPENSSL_cleanse is
    // used because a compiler may drop a plain fill of memory that is not read again.
    OPENSSL_cleanse(key.data(), key.size());
    ERR_clear_error();
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::string> newCode() {
    // 42 * 10^8 is the largest multiple of 10^8 below 2^32; draws at or above it are thrown away so
    // that every code is equally likely.
    constexpr std::uint32_t limit = 4200000000u;
    while (true) {
        const auto bytes = secureRandomBytes(4);
        if (!bytes) {
            return std::nullopt;
        }
        // Each byte is widened to 32 unsigned bits before the shift; otherwise it would be
        // promoted to a signed int, which a shift by 24 can overflow.
        const std::uint32_t value = (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
                                    (std::uint32_t{(*bytes)[2]} << 8) | std::uint32_t{(*bytes)[3]};
        // For example, 4199999999 is kept and gives 99999999, 4200000000 is drawn again, and 5 is
        // padded to 00000005.
        if (value < limit) {
            char text[16];
            std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value % 100000000u));
            return std::string(text);
        }
    }
}

// Both "1234-5678" and "12 34 56 78" give 12345678.
std::optional<std::string> normalize(std::string_view typed) {
    std::string digits;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == ' ' || c == '-') {
            // The next branch needs both bytes of the no-break space, so a lone 0xC2 at the end is
            // refused. Its casts matter where char is signed and 0xC2 would compare as a negative
            // number.
            continue;
        } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < typed.size() &&
                   static_cast<unsigned char>(typed[i + 1]) == 0xA0) {
            ++i;  // U+00A0, the no-break space, in UTF-8
        } else {
            return std::nullopt;
        }
        // Stopping at the ninth digit keeps a long input from growing the string; too few digits
        // are caught after the loop.
        if (digits.size() > 8) {
            return std::nullopt;
        }
    }
    if (digits.size() != 8) {
        return std::nullopt;
    }
    return digits;
}

std::optional<Secret> secret(std::string_view code, ByteView nonce, ByteView hostFingerprint,
                             ByteView clientFingerprint) {
    // Typed text has to go through normalize first: "1234-5678" is refused here.
    if (!isCode(code)) {
        return std::nullopt;
    }
    // Both sides must join the parts in this same order, or their secrets differ and no proof
    // matches.
    Bytes salt(bindLabel.begin(), bindLabel.end());
    salt.insert(salt.end(), nonce.begin(), nonce.end());
    salt.insert(salt.end(), hostFingerprint.begin(), hostFingerprint.end());
    salt.insert(salt.end(), clientFingerprint.begin(), clientFingerprint.end());
    char digest[] = "SHA256";
    // The parameter wants a pointer to a writable unsigned int, which the constant can't give.
    unsigned int iterations = rounds;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(code.data()),
                                          code.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_end(),
    };
    Secret out{};
    if (!derive("PBKDF2", params, out)) {
        return std::nullopt;
    }
    return out;
}

// Each role puts its own fingerprint first: client then host here, the reverse in hostProof.
std::optional<Proof> clientProof(const Secret& secret, ByteView hostFingerprint, ByteView clientFingerprint) {
    return proof(secret, clientProofLabel, clientFingerprint, hostFingerprint);
}

std::optional<Proof> hostProof(const Secret& secret, ByteView hostFingerprint, ByteView clientFingerprint) {
    return proof(secret, hostProofLabel, hostFingerprint, clientFingerprint);
}

// The caller names the role the sender should have, so a proof made for the other role fails even
// under the same secret.
bool verifyProof(ByteView received, const Secret& secret, ByteView hostFingerprint,
                 ByteView clientFingerprint, ProofKind expected) {
    const auto wanted = expected == ProofKind::client
                            ? clientProof(secret, hostFingerprint, clientFingerprint)
                            : hostProof(secret, hostFingerprint, clientFingerprint);
    return wanted && constantTimeEqual(received, *wanted);
}

}  // namespace Pairing

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Two empty views are equal, and the test keeps their possibly null pointers away from
    // CRYPTO_memcmp.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace Pravio
