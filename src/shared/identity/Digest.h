#pragma once

#include <array>
#include <cstdint>

#include "shared/base/Bytes.h"

namespace Pravio {

using SHA1Digest = std::array<std::uint8_t, 20>;

// SHA-1 of the bytes. Only the WebSocket accept value uses it; nothing secret depends on it.
SHA1Digest sha1(ByteView bytes);

}  // namespace Pravio
