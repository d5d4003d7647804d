/*
 * Turns the start of a fingerprint into short text by passing its bits through a small
 * accumulator, five at a time.
 */
#include "shared/identity/HostID.h"

#include <cstdint>
#include <string_view>

namespace Pravio {

std::string hostID(ByteView fingerprint) {
    constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    if (fingerprint.size() < 10) {
        return {};
    }
    std::string out;
    out.reserve(16);
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (const std::uint8_t byte : fingerprint.first(10)) {
        accumulator = (accumulator << 8) | byte;
        pending += 8;
        // Ten bytes are 80 bits, exactly 16 digits with none left over. A first byte of FF gives Z
        // (31) and leaves three bits for the next digit.
        while (pending >= 5) {
            pending -= 5;
            out += alphabet[(accumulator >> pending) & 31];
        }
        accumulator &= (1u << pending) - 1;
    }
    return out;
}

}  // namespace Pravio
