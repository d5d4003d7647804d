#pragma once

#include <openssl/evp.h>

#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// ECDSA over SHA-256 of the message; the signature in DER, as OpenSSL makes it. None on failure.
std::optional<Bytes> signSHA256DER(EVP_PKEY* key, ByteView message);

// The wire's 64-byte form (32 bytes of r, then 32 of s) as DER, or none when it is not 64 bytes.
std::optional<Bytes> signatureDERFromRaw(ByteView raw);

// The signature again when it is strict DER (exactly what would be written for its values), else none.
std::optional<Bytes> strictSignatureDER(ByteView der);

// A DER signature in the wire's 64-byte form, or none when r or s does not fit in 32 bytes.
std::optional<Bytes> rawSignatureFromDER(ByteView der);

}  // namespace Pravio
