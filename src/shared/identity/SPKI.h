#pragma once

#include <openssl/evp.h>

#include <optional>

#include "shared/base/Bytes.h"
#include "shared/identity/Fingerprint.h"

namespace Pravio::SPKI {

// The 91-byte DER SubjectPublicKeyInfo of an uncompressed P-256 point. The point is not checked.
Bytes wrap(ByteView point);

// The 65-byte uncompressed public point of a P-256 key (private or public), or none for any other
// kind of key.
std::optional<Bytes> publicPoint(const EVP_PKEY* key);

// The SubjectPublicKeyInfo of a key's public half, rebuilt canonically from its point.
std::optional<Bytes> ofKey(const EVP_PKEY* key);

// SHA-256 of the canonical SubjectPublicKeyInfo; none unless the key is P-256.
std::optional<Fingerprint> fingerprint(const EVP_PKEY* key);

// SHA-256 of the bytes exactly as given; none unless they are one whole P-256 public key
// structure with nothing left over.
std::optional<Fingerprint> fingerprintOfDER(ByteView der);

Fingerprint sha256(ByteView bytes);

}  // namespace Pravio::SPKI
