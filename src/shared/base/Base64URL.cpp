/*
 * Translates between the unpadded URL form and standard Base64 text, and leaves the bit work to
 * Base64.
 */
#include "shared/base/Base64URL.h"

#include "shared/base/Base64.h"

namespace Pravio::Base64URL {
namespace {

bool isURLSymbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string encode(ByteView bytes) {
    std::string text = Base64::encode(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char c : text) {
        // Checked before the swap: "+", "/" and "=" would otherwise pass unchanged into the
        // standard decoder, which knows them.
        if (!isURLSymbol(c)) {
            return std::nullopt;
        }
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // A length of 4n+2 gains two "=" and 4n+3 gains one, the most that the reserve above allows
    // for.
    while (standard.size() % 4 != 0) {
        standard += '=';
    }
    return Base64::decode(standard);
}

}  // namespace Pravio::Base64URL
