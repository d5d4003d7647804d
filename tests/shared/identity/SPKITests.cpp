/*
 * Checks that a P-256 public key encodes to the same bytes as OpenSSL's own encoder and gets a
 * fingerprint, while other keys, null and malformed encodings get none.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"

namespace Pravio {
namespace {

Bytes derOf(EVP_PKEY* key) {
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so the bytes are copied before
    // OPENSSL_free releases it.
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

TEST(SPKI, CanonicalStructureMatchesOpenSSL) {
    PKeyHandle key(EVP_EC_gen("P-256"));
    ASSERT_TRUE(key);
    const auto ours = SPKI::ofKey(key.get());
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->size(), 91u);
    EXPECT_EQ(*ours, derOf(key.get()));
    const auto print = SPKI::fingerprint(key.get());
    ASSERT_TRUE(print);
    EXPECT_EQ(SPKI::fingerprintOfDER(*ours), print);
}

TEST(SPKI, OtherKeysAndGarbageHaveNoFingerprint) {
    PKeyHandle rsa(EVP_RSA_gen(2048));
    PKeyHandle p384(EVP_EC_gen("P-384"));
    EXPECT_FALSE(SPKI::fingerprint(rsa.get()));
    EXPECT_FALSE(SPKI::fingerprint(p384.get()));
    EXPECT_FALSE(SPKI::fingerprint(nullptr));
    EXPECT_FALSE(SPKI::fingerprintOfDER(derOf(rsa.get())));
    EXPECT_FALSE(SPKI::fingerprintOfDER(Bytes{0x30, 0x03, 0x01, 0x02, 0x03}));

    PKeyHandle key(EVP_EC_gen("P-256"));
    Bytes trailing = derOf(key.get());
    // The key itself is valid; one byte past its end, 92 instead of 91, is enough for refusal.
    trailing.push_back(0);
    EXPECT_FALSE(SPKI::fingerprintOfDER(trailing));
}

}  // namespace
}  // namespace Pravio
