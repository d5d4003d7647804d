/*
 * Builds a self-signed certificate by writing its DER directly: the inner part is put together
 * from nested tag-length-value pieces, signed with the key, then wrapped with the algorithm and
 * signature. OpenSSL supplies the signature.
 */
#include "shared/identity/Certificate.h"

#include <openssl/err.h>

#include <string_view>

#include "shared/identity/DER.h"
#include "shared/identity/ECDSA.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/Random.h"
#include "shared/identity/SPKI.h"

namespace Pravio {
namespace {

constexpr std::uint8_t ecdsaWithSHA256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                            0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr std::uint8_t version3[] = {0xA0, 0x03, 0x02, 0x01, 0x02};
constexpr std::uint8_t commonNameOID[] = {0x06, 0x03, 0x55, 0x04, 0x03};
constexpr std::string_view commonName = "pravio";
constexpr std::string_view notBefore = "260101000000Z";
constexpr std::string_view notAfter = "99991231235959Z";

std::optional<Bytes> build(EVP_PKEY* privateKey) {
    const auto point = SPKI::publicPoint(privateKey);
    if (!point) {
        return std::nullopt;
    }
    auto serial = secureRandomBytes(16);
    if (!serial) {
        return std::nullopt;
    }
    // Positive, and never a leading zero that DER would have to strip.
    (*serial)[0] = static_cast<std::uint8_t>(((*serial)[0] & 0x7E) | 0x01);

    const Bytes name = DER::tlv(
        0x30, {DER::tlv(0x31, {DER::tlv(0x30, {commonNameOID, DER::tlv(0x0C, {asBytes(commonName)})})})});
    // The start has a two-digit year under tag 0x17 (UTCTime); the end needs the four digits of
    // 0x18 (GeneralizedTime).
    const Bytes validity =
        DER::tlv(0x30, {DER::tlv(0x17, {asBytes(notBefore)}), DER::tlv(0x18, {asBytes(notAfter)})});
    // The same name stands as issuer and subject, as a self-signed certificate requires.
    const Bytes tbs = DER::tlv(
        0x30, {version3, DER::integer(*serial), ecdsaWithSHA256, name, validity, name, SPKI::wrap(*point)});
    // The signature covers these exact bytes, tag and length included, so the same buffer goes
    // into the result.
    const auto signature = signSHA256DER(privateKey, tbs);
    if (!signature) {
        return std::nullopt;
    }
    // A BIT STRING's content starts with the count of unused bits in its last byte.
    const std::uint8_t noUnusedBits[] = {0x00};
    return DER::tlv(0x30, {tbs, ecdsaWithSHA256, DER::tlv(0x03, {noUnusedBits, *signature})});
}

}  // namespace

std::optional<Bytes> makeCertificate(EVP_PKEY* privateKey) {
    auto certificate = build(privateKey);
    // OpenSSL's error queue belongs to the thread, and entries left in it could be taken for a
    // later call's failure.
    ERR_clear_error();
    return certificate;
}

}  // namespace Pravio
