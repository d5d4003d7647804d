#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "shared/base/Bytes.h"

namespace Pravio::DER {

// A definite length: one byte below 128, else 0x80 plus the count of the fewest big-endian bytes.
Bytes length(std::size_t n);

// A tag, the length of the parts together, then the parts in order.
Bytes tlv(std::uint8_t tag, std::initializer_list<ByteView> parts);

// An INTEGER of the bytes read as an unsigned big-endian number, in its minimal form.
Bytes integer(ByteView bytes);

}  // namespace Pravio::DER
