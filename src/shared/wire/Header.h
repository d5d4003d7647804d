#pragma once

#include <cstdint>
#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// The 16-byte big-endian header in front of every message.
struct Header {
    std::uint8_t rawType = 0;  // as received; a code without a type is kept, not refused
    std::uint8_t flags = 0;
    std::uint16_t stream = 0;
    std::uint64_t time = 0;   // sender's microseconds since 1970
    std::int64_t length = 0;  // the wire's unsigned 32-bit value, zero-extended

    bool isKeyframe() const { return (flags & 0x01) != 0; }

    // None when fewer than 16 bytes are given; extra bytes are ignored and no field is checked.
    static std::optional<Header> decode(ByteView bytes);

    friend bool operator==(const Header&, const Header&) = default;
};

}  // namespace Pravio
