#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Pravio {

// The key that types a character on the selected layout, by ANSI virtual key code.
struct KeyStroke {
    std::uint16_t keyCode = 0;
    bool shift = false;
    bool operator==(const KeyStroke&) const = default;
};

// Keyed by one user-perceived character in UTF-8.
using LayoutMap = std::map<std::string, KeyStroke, std::less<>>;

// The fallback: the unshifted ANSI characters, the capital letters with Shift and the space.
const LayoutMap& ansiKeyMap();

}  // namespace Pravio
