#pragma once

#include <openssl/evp.h>

#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// The DER of a fresh self-signed X.509 v3 certificate for a P-256 private key: common name "pravio",
// valid from 2026-01-01 to 9999-12-31, a new random 16-byte serial each time, no extensions.
// Peers parse it and pin its key, so its layout never changes. None on any failure.
std::optional<Bytes> makeCertificate(EVP_PKEY* privateKey);

}  // namespace Pravio
