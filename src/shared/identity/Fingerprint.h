#pragma once

#include <array>
#include <cstdint>

namespace Pravio {

// SHA-256 of a device's DER SubjectPublicKeyInfo: how every device is known.
using Fingerprint = std::array<std::uint8_t, 32>;

}  // namespace Pravio
