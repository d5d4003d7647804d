#pragma once

#include <string>

namespace Pravio::Bench {

// The UTF-8 of a code point from U+0800 to U+FFFF (three bytes), as typed text carries it.
inline std::string utf8(char32_t point) {
    std::string out;
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
    return out;
}

}  // namespace Pravio::Bench
