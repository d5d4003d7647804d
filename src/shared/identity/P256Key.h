#pragma once

#include <openssl/evp.h>

#include <optional>

#include "shared/base/Bytes.h"
#include "shared/identity/OpenSSLHandles.h"

namespace Pravio::P256Key {

// The stored form of a device key: 0x04, X, Y, then the private scalar, 32 bytes each (X9.63).
inline constexpr std::size_t storedSize = 97;

// A new P-256 signing key whose y coordinate is the smaller of y and p - y, so that its public point
// also has a compact (x-only) form.
PKeyHandle generate();

// The 97-byte stored form of a P-256 private key, or none for any other key.
std::optional<Bytes> storedForm(const EVP_PKEY* key);

// The private key held in stored form; none unless the bytes are exactly one P-256 key whose point
// lies on the curve and belongs to the scalar (OpenSSL's pairwise check).
PKeyHandle fromStoredForm(ByteView bytes);

}  // namespace Pravio::P256Key
