/*
 * Converts P-256 public keys between OpenSSL objects, raw points and DER, and hashes the DER into
 * fingerprints. For a key object the path is publicPoint, wrap, then sha256, so equal keys give
 * equal fingerprints. fingerprintOfDER instead starts from received bytes and hashes them
 * unchanged once they parse.
 */
#include "shared/identity/SPKI.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

#include "shared/identity/OpenSSLHandles.h"

namespace Pravio::SPKI {
namespace {

constexpr std::uint8_t prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                   0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                   0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// The key type alone is not enough, since EC keys on other curves share it; the group name settles
// the curve.
bool isP256(const EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        return false;
    }
    char group[64] = {};
    std::size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) {
        return false;
    }
    return std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

}  // namespace

Bytes wrap(ByteView point) {
    // The prefix is 26 bytes, so a 65-byte point gives 26 + 65 = 91.
    Bytes out(sizeof prefix + point.size());
    std::memcpy(out.data(), prefix, sizeof prefix);
    // An empty view may hold a null pointer, which memcpy doesn't allow even for zero bytes.
    if (!point.empty()) {
        std::memcpy(out.data() + sizeof prefix, point.data(), point.size());
    }
    return out;
}

std::optional<Bytes> publicPoint(const EVP_PKEY* key) {
    if (!isP256(key)) {
        return std::nullopt;
    }
    Bytes point(65);
    std::size_t length = 0;
    // A key whose point is kept compressed exports 33 bytes and has no fingerprint.
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) ||
        length != 65 || point[0] != 0x04) {
        return std::nullopt;
    }
    return point;
}

std::optional<Bytes> ofKey(const EVP_PKEY* key) {
    const auto point = publicPoint(key);
    if (!point) {
        return std::nullopt;
    }
    return wrap(*point);
}

std::optional<Fingerprint> fingerprint(const EVP_PKEY* key) {
    const auto der = ofKey(key);
    if (!der) {
        return std::nullopt;
    }
    return sha256(*der);
}

std::optional<Fingerprint> fingerprintOfDER(ByteView der) {
    const unsigned char* cursor = der.data();
    PKeyHandle key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_PUBKEY moves the cursor past what it consumed, so a cursor short of the end means extra
    // bytes. With 92 bytes holding a 91-byte key it stops one short, and the input is refused.
    if (!key || cursor != der.data() + der.size() || !isP256(key.get())) {
        return std::nullopt;
    }
    return sha256(der);
}

Fingerprint sha256(ByteView bytes) {
    Fingerprint digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

}  // namespace Pravio::SPKI
