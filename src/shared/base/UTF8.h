#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes of its sequence
};

// The code point whose valid UTF-8 sequence starts at text[at]; none when none starts there.
std::optional<CodePoint> codePointAt(std::string_view text, std::size_t at);

bool isValidUTF8(std::string_view text);
// Each byte that starts no valid sequence becomes U+FFFD; text from other programs and peers is
// never refused for its encoding.
std::string replacingInvalidUTF8(std::string_view text);
// The first `count` characters of the text; a byte that starts no valid sequence counts as one.
std::string_view firstCharacters(std::string_view text, std::size_t count);

}  // namespace Pravio
