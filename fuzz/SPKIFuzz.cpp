// The SubjectPublicKeyInfo a browser sends as its key: whatever the reader takes must be a P-256
// key it can write back; its own canonical form is taken exactly when the point is on the curve.

#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"

using namespace Pravio;

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (no unused bits) }, then the point.
constexpr std::uint8_t canonicalPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

bool onCurve(ByteView point) {
    std::unique_ptr<EC_GROUP, OpenSSLDeleter<EC_GROUP_free>> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<EC_POINT, OpenSSLDeleter<EC_POINT_free>> decoded(EC_POINT_new(group.get()));
    return EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), nullptr) == 1 &&
           EC_POINT_is_on_curve(group.get(), decoded.get(), nullptr) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView der(data, size);
    const auto fingerprint = SPKI::fingerprintOfDER(der);

    const bool canonical = size == sizeof canonicalPrefix + 65 &&
                           std::equal(std::begin(canonicalPrefix), std::end(canonicalPrefix), data) &&
                           data[sizeof canonicalPrefix] == 0x04;
    if (canonical && fingerprint.has_value() != onCurve(der.subspan(sizeof canonicalPrefix))) {
        std::abort();
    }
    if (!fingerprint) {
        return 0;
    }
    Fingerprint digest{};
    SHA256(data, size, digest.data());
    if (*fingerprint != digest) {
        std::abort();
    }
    // The key read back from the bytes is P-256 and its canonical form is taken as well.
    const unsigned char* cursor = data;
    PKeyHandle key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(size)));
    const auto rewritten = key ? SPKI::ofKey(key.get()) : std::nullopt;
    if (rewritten &&
        (!SPKI::fingerprintOfDER(*rewritten) || (canonical && *rewritten != Bytes(data, data + size)))) {
        std::abort();
    }
    if (canonical && !rewritten) {
        std::abort();
    }
    return 0;
}
