// Pairing codes as a person typed them (the viewer's field, the portal's form): the normalised code
// must be exactly the typed digits once the allowed separators are skipped, whatever else surrounds it.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shared/identity/Pairing.h"

using namespace Pravio;

namespace {

// Walks the UTF-8 text: ASCII digits are kept; space, hyphen-minus and the two-byte no-break space
// are skipped; anything else, or a count other than eight digits, is no code.
std::optional<std::string> referenceNormalize(std::string_view typed) {
    std::string digits;
    std::size_t i = 0;
    while (i < typed.size()) {
        const auto c = static_cast<unsigned char>(typed[i]);
        if (c >= '0' && c <= '9') {
            digits += static_cast<char>(c);
            i += 1;
        } else if (c == ' ' || c == '-') {
            i += 1;
        } else if (typed.substr(i, 2) == "\xC2\xA0") {
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    if (digits.size() != 8) {
        return std::nullopt;
    }
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const auto code = Pairing::normalize(typed);
    if (code != referenceNormalize(typed)) {
        std::abort();
    }
    // Separators around the text change nothing.
    const std::string padded = "\xC2\xA0 -" + std::string(typed) + "- \xC2\xA0";
    if (Pairing::normalize(padded) != code) {
        std::abort();
    }
    return 0;
}
