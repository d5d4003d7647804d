/*
 * Formats 16 raw bytes as dashed hexadecimal text and draws new random identifiers, passing a
 * failed draw on as an empty result.
 */
#include "host/service/UUIDText.h"

#include "shared/identity/Random.h"

namespace Pravio {

std::string uuidText(const UUIDBytes& uuid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[uuid[i] >> 4];
        text += digits[uuid[i] & 0x0F];
    }
    return text;
}

std::optional<UUIDBytes> randomUUID() {
    const auto bytes = secureRandomBytes(16);
    if (!bytes || bytes->size() != 16) {
        return std::nullopt;
    }
    UUIDBytes uuid;
    std::copy(bytes->begin(), bytes->end(), uuid.begin());
    // The high nibble becomes version 4: 0xAB turns into 0x4B.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    // The top two bits become 10, the variant: 0xFF turns into 0xBF.
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace Pravio
