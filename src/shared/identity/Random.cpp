/*
 * Wraps OpenSSL's random generator so that failure comes back as none.
 */
#include "shared/identity/Random.h"

#include <openssl/rand.h>

#include <climits>

namespace Pravio {

std::optional<Bytes> secureRandomBytes(std::size_t count) {
    // RAND_bytes takes an int, which a larger count would not fit.
    if (count > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    Bytes bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<Bytes> makeNonce() {
    return secureRandomBytes(16);
}

}  // namespace Pravio
