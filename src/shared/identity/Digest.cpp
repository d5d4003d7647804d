/*
 * Hashes the bytes in a single OpenSSL call and returns the digest by value.
 */
#include "shared/identity/Digest.h"

#include <openssl/sha.h>

namespace Pravio {

SHA1Digest sha1(ByteView bytes) {
    SHA1Digest digest{};
    SHA1(bytes.data(), bytes.size(), digest.data());
    return digest;
}

}  // namespace Pravio
