#pragma once

#include <cstdint>

#include "shared/base/Bytes.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

// Builds a complete wire message: header, then body. The body must be shorter than 2^32 bytes.
// This is the only way messages are built.
Bytes frame(MessageType type, std::uint16_t stream, bool keyframe, ByteView body);

// Wall-clock microseconds since 1970; a clock before 1970 stamps 0.
std::uint64_t nowMicros();

}  // namespace Pravio
