/*
 * Checks, decodes, repairs and cuts UTF-8 text. The public functions rest on one decoder that
 * measures the sequence at a given byte, and those that walk the text step forward by that length.
 * A length of 0 marks a bad byte, which each caller treats in its own way: no result, a refusal, a
 * replacement or a step of one byte.
 */
#include "shared/base/UTF8.h"

#include <cstdint>

namespace Pravio {
namespace {

// Length of the valid sequence starting at bytes[i], or 0 when none starts there; its code point
// goes to `decoded`.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t size, std::size_t i,
                           char32_t* decoded = nullptr) {
    // The caller must keep i below size; nothing here checks it before the read.
    const unsigned char lead = bytes[i];
    std::size_t extra;
    std::uint32_t point;
    if (lead < 0x80) {
        if (decoded) {
            *decoded = lead;
        }
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // The bytes left include the lead, so a sequence cut off by the end of the text is refused
    // before any read past it.
    if (size - i <= extra) {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char next = bytes[i + k];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // The smallest value is looked up by the number of following bytes: C0 AF decodes to 0x2F,
    // below the 0x80 that two bytes must reach, so it is refused.
    if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    if (decoded) {
        *decoded = point;
    }
    return extra + 1;
}

}  // namespace

std::optional<CodePoint> codePointAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return std::nullopt;
    }
    char32_t point = 0;
    const std::size_t length =
        sequenceLength(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, &point);
    if (length == 0) {
        return std::nullopt;
    }
    return CodePoint{point, length};
}

bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(bytes, text.size(), i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string replacingInvalidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(bytes, text.size(), i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only the one byte is skipped, so whatever follows it gets its own chance: E2 41
            // becomes U+FFFD and then A.
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t characters = 0; characters < count && at < text.size(); ++characters) {
        const auto point = codePointAt(text, at);
        at += point ? point->length : 1;
    }
    // The result is a view into the caller's text, not a copy, and ends on a sequence boundary or
    // just after a bad byte.
    return text.substr(0, at);
}

}  // namespace Pravio
