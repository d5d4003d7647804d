#pragma once

#include <openssl/evp.h>

#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// ECDSA over SHA-256 of the message; the signature in DER, as OpenSSL makes it. None on failure.
std::optional<Bytes> signSHA256DER(EVP_PKEY* key, ByteView message);

}  // namespace Pravio
