/*
 * Reads the port setting by hand, one optional sign and then digits, and answers malformed or
 * out-of-range text with defaultPort instead of an error.
 */
#include "host/service/ListenerPort.h"

#include "shared/wire/Protocol.h"

namespace Pravio {

std::uint16_t listenerPort(std::optional<std::string_view> setting) {
    if (!setting) {
        return defaultPort;
    }
    std::string_view text = *setting;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return defaultPort;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return defaultPort;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 65535 * 10 + 9 = 655359 and no length
        // of input can overflow 32 bits.
        if (value > 65535) {
            return defaultPort;
        }
    }
    if (negative && value != 0) {
        return defaultPort;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace Pravio
