/*
 * Writes the few DER forms the certificate needs, with integer() built on tlv() and tlv() on
 * length(). Each call returns its own bytes, so results nest as parts of an outer value.
 */
#include "shared/identity/DER.h"

namespace Pravio::DER {

Bytes length(std::size_t n) {
    if (n < 128) {
        return {static_cast<std::uint8_t>(n)};
    }
    Bytes digits;
    for (std::size_t rest = n; rest > 0; rest >>= 8) {
        // Low bytes come first and each goes in front: 300 gives 2C, then 01 2C, and the result is
        // 82 01 2C.
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    Bytes out{static_cast<std::uint8_t>(0x80 | digits.size())};
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Bytes tlv(std::uint8_t tag, std::initializer_list<ByteView> parts) {
    std::size_t total = 0;
    for (const ByteView part : parts) {
        total += part.size();
    }
    Bytes out{tag};
    const Bytes size = length(total);
    out.reserve(1 + size.size() + total);
    out.insert(out.end(), size.begin(), size.end());
    for (const ByteView part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes integer(ByteView bytes) {
    constexpr std::uint8_t zero[] = {0x00};
    ByteView digits = bytes.empty() ? ByteView(zero) : bytes;
    // A leading zero stays when the next byte has its top bit set, since the number would
    // otherwise read as negative: 00 00 7F shrinks to 7F, but 00 80 stays.
    while (digits.size() >= 2 && digits[0] == 0 && (digits[1] & 0x80) == 0) {
        digits = digits.subspan(1);
    }
    if (digits[0] & 0x80) {
        return tlv(0x02, {zero, digits});
    }
    return tlv(0x02, {digits});
}

}  // namespace Pravio::DER
