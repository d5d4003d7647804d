/*
 * Tests the signatures by which host and client show that they hold their private keys. Each side
 * signs a message built from the other side's nonce and fingerprint under a label of its own, and
 * Possession::verify checks it against the signer's public key in SPKI form. Signatures made
 * elsewhere come from a JSON fixture and must verify here, while signatures made here are handed
 * to OpenSSL directly. The rest alters one part at a time, the signature, key, label, nonce or
 * message, and expects a plain refusal.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include "ProofFixture.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/Possession.h"
#include "shared/identity/SPKI.h"

namespace Pravio {
namespace {

using Testing::fromHex;

// Given a null pointer, OpenSSL allocates the buffer itself, so it has to be released with
// OPENSSL_free after the copy. A negative length means failure and is raised to 0, which gives an
// empty result.
Bytes spkiOf(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    Bytes der(out, out + std::max(length, 0));
    OPENSSL_free(out);
    return der;
}

// Ownership passes from the unique handle to the shared pointer, which then frees the key. Bytes
// that give no usable key end as a default Identity without a private key, so callers check that
// member first.
Identity identityOf(ByteView stored) {
    PKeyHandle key = P256Key::fromStoredForm(stored);
    return Identity::make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free)).value_or(Identity{});
}

class PossessionFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the fixture
    // without checking that it was parsed. Comparing the labels here makes a changed label fail by
    // name and not as a bad signature.
    void SetUp() override {
        ASSERT_FALSE(fixture.is_discarded());
        ASSERT_EQ(fixture["labels"]["hostPossession"], Possession::hostLabel);
        ASSERT_EQ(fixture["labels"]["clientPossession"], Possession::clientLabel);
    }
    Bytes hex(const char* side, const char* field) const {
        return fromHex(fixture["possession"][side][field]);
    }

    const nlohmann::json fixture = Testing::proofFixture();
};

TEST_F(PossessionFixture, OutsideSignaturesVerifyInBothForms) {
    // The roles cross over: the client's signature covers the host's nonce and fingerprint, and
    // the host's covers the browser's.
    const Bytes hostNonce = hex("host", "nonce"), hostFingerprint = hex("host", "fingerprint");
    const Bytes browserNonce = hex("browser", "nonce"), browserFingerprint = hex("browser", "fingerprint");
    for (const char* form : {"raw", "der"}) {
        SCOPED_TRACE(form);
        const Bytes client = hex("clientSignature", form);
        const Bytes host = hex("hostSignature", form);
        EXPECT_TRUE(
            Possession::verifyClientSignature(client, hex("browser", "spki"), hostNonce, hostFingerprint));
        EXPECT_TRUE(Possession::verify(host, hex("host", "spki"),
                                       Possession::hostMessage(browserNonce, browserFingerprint)));
        // The same signature under the other label, another nonce or another key is refused.
        EXPECT_FALSE(Possession::verify(client, hex("browser", "spki"),
                                        Possession::hostMessage(hostNonce, hostFingerprint)));
        EXPECT_FALSE(
            Possession::verifyClientSignature(client, hex("browser", "spki"), browserNonce, hostFingerprint));
        EXPECT_FALSE(
            Possession::verifyClientSignature(client, hex("host", "spki"), hostNonce, hostFingerprint));
    }
    // The fixture holds the fingerprint as hex, so it is copied into the fixed-size type before
    // the two can be compared.
    EXPECT_EQ(SPKI::fingerprintOfDER(hex("host", "spki")), [&] {
        Fingerprint print{};
        const Bytes bytes = hex("host", "fingerprint");
        std::copy(bytes.begin(), bytes.end(), print.begin());
        return print;
    }());
}

TEST_F(PossessionFixture, HostSignatureIsRawAndBoundToTheBrowser) {
    const Identity host = identityOf(hex("host", "stored"));
    ASSERT_TRUE(host.privateKey);
    const Bytes browserNonce = hex("browser", "nonce"), browserFingerprint = hex("browser", "fingerprint");
    const auto signature = Possession::hostSignature(host, browserNonce, browserFingerprint);
    ASSERT_TRUE(signature);
    // In raw form r and s keep their full 32 bytes, so the size is 64 for any signature, whereas
    // the DER form varies in length.
    ASSERT_EQ(signature->size(), 64u);
    const Bytes hostSPKI = hex("host", "spki");
    EXPECT_TRUE(
        Possession::verify(*signature, hostSPKI, Possession::hostMessage(browserNonce, browserFingerprint)));
    // Key, nonce and fingerprint are unchanged, so the label alone accounts for the refusal.
    EXPECT_FALSE(Possession::verify(*signature, hostSPKI,
                                    Possession::clientMessage(browserNonce, browserFingerprint)));

    // The raw form is r then s, 32 bytes each: the same signature as DER verifies under OpenSSL.
    const auto der = [&] {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both numbers, so freeing the ECDSA_SIG frees them too;
        // releasing them separately would free them twice.
        ECDSA_SIG_set0(sig, BN_bin2bn(signature->data(), 32, nullptr),
                       BN_bin2bn(signature->data() + 32, 32, nullptr));
        unsigned char* out = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &out);
        Bytes bytes(out, out + length);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
        return bytes;
    }();
    const Bytes message = Possession::hostMessage(browserNonce, browserFingerprint);
    MDContextHandle context(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, host.privateKey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(), message.size()), 1);
    EXPECT_TRUE(Possession::verify(der, hostSPKI, message));
}

TEST_F(PossessionFixture, MalformedInputIsSimplyInvalid) {
    const Bytes spki = hex("browser", "spki");
    const Bytes message = Possession::clientMessage(hex("host", "nonce"), hex("host", "fingerprint"));
    const Bytes raw = hex("clientSignature", "raw");
    const Bytes der = hex("clientSignature", "der");
    // The unaltered signature must pass first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(Possession::verify(raw, spki, message));

    Bytes derTrailing = der;
    derTrailing.push_back(0);
    // The same signature with its length in the long form, which DER forbids for short lengths.
    Bytes derLongLength(der.size() + 1);
    // Where DER has 30 45, this has 30 81 45: the same length, spelled with one more byte. The
    // content after it is copied unchanged, so a lenient parser would accept the signature.
    derLongLength[0] = 0x30;
    derLongLength[1] = 0x81;
    derLongLength[2] = der[1];
    std::copy(der.begin() + 2, der.end(), derLongLength.begin() + 3);
    Bytes rawFlipped = raw;
    rawFlipped[63] ^= 1;
    // Valid r and s lie between 1 and the group order minus 1. Zeros fall just below that range,
    // and 32 bytes of FF are above it.
    Bytes rawZero(64, 0);
    Bytes rawOnes(64, 0xFF);
    const struct {
        const char* name;
        Bytes signature;
    } signatures[] = {
        {"empty", {}},
        {"63 bytes", Bytes(raw.begin(), raw.end() - 1)},
        {"65 bytes",
         [&] {
             Bytes b = raw;
             b.push_back(0);
             return b;
         }()},
        {"flipped bit", rawFlipped},
        {"zeros", rawZero},
        {"r and s at the top of the range", rawOnes},
        {"DER with a byte after it", derTrailing},
        {"DER with a long-form length", derLongLength},
        {"DER cut short", Bytes(der.begin(), der.end() - 1)},
        {"garbage", Bytes(72, 0x30)},
    };
    // Key and message stay the valid ones throughout, so a refusal can only come from the
    // signature. The 72 bytes of 0x30 begin like a DER sequence but claim 48 bytes of content,
    // which does not match what follows.
    for (const auto& c : signatures) {
        EXPECT_FALSE(Possession::verify(c.signature, spki, message)) << c.name;
    }

    PKeyHandle rsa(EVP_RSA_gen(2048));
    PKeyHandle p384(EVP_EC_gen("P-384"));
    Bytes spkiTrailing = spki;
    spkiTrailing.push_back(0);
    const struct {
        const char* name;
        Bytes key;
    } keys[] = {
        {"empty", {}},
        {"truncated", Bytes(spki.begin(), spki.end() - 1)},
        {"byte after it", spkiTrailing},
        {"bare point", Bytes(spki.end() - 65, spki.end())},
        {"RSA", spkiOf(rsa.get())},
        {"P-384", spkiOf(p384.get())},
    };
    // Now the signature and message are the valid ones and the key varies. The bare point is the
    // last 65 bytes of the SPKI, correct in itself but without the header that names the algorithm
    // and curve. The RSA and P-384 keys are well-formed SPKIs of the wrong kind.
    for (const auto& c : keys) {
        EXPECT_FALSE(Possession::verify(raw, c.key, message)) << c.name;
    }
}

TEST(Possession, SignsWithTheIdentityKeyOnly) {
    // If no key can be generated, a null pointer reaches Identity::make, which returns nothing,
    // and the assertion stops the test.
    const auto identity =
        Identity::make(std::shared_ptr<EVP_PKEY>(P256Key::generate().release(), EVP_PKEY_free));
    ASSERT_TRUE(identity);
    const auto spki = SPKI::ofKey(identity->privateKey.get());
    ASSERT_TRUE(spki);
    const std::string_view message = "any message at all";
    const auto first = Possession::sign(*identity, asBytes(message));
    const auto second = Possession::sign(*identity, asBytes(message));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_TRUE(Possession::verify(*first, *spki, asBytes(message)));
    // Both signatures are verified and not compared with each other, because two ECDSA signatures
    // of one message may differ and still both be valid.
    EXPECT_TRUE(Possession::verify(*second, *spki, asBytes(message)));
    // Only the last letter's case differs, so the message must be covered to its end.
    EXPECT_FALSE(Possession::verify(*first, *spki, asBytes("any message at alL")));
    EXPECT_FALSE(Possession::sign(Identity{}, asBytes(message)));
    // A 16-byte nonce and a 32-byte fingerprint leave 14 further bytes in either direction, 62 in
    // total.
    EXPECT_EQ(Possession::hostMessage(Bytes(16, 1), Bytes(32, 2)).size(), 14u + 16u + 32u);
    EXPECT_EQ(Possession::clientMessage(Bytes(16, 1), Bytes(32, 2)).size(), 14u + 16u + 32u);
}

}  // namespace
}  // namespace Pravio
