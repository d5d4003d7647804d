#pragma once

#include <cstddef>
#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// Bytes from OpenSSL's cryptographically secure generator; none when it fails, so that no caller
// can fall back to predictable bytes by accident.
std::optional<Bytes> secureRandomBytes(std::size_t count);

// A fresh 16-byte connection nonce; none when the secure source fails.
std::optional<Bytes> makeNonce();

}  // namespace Pravio
