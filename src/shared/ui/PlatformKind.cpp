/*
 * Translates platform words to kind numbers and those numbers to symbol names; the two functions
 * share nothing but the numbering, so a new kind must be added to both.
 */
#include "shared/ui/PlatformKind.h"

#include <array>
#include <utility>

namespace Pravio {

int platformKind(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> kinds{{
        {"macos", 0},
        {"ipados", 2},
        {"tvos", 3},
        {"ios", 1},
        {"kelvo", 4},
        {"windows", 5},
    }};
    // Whole words are compared, so the order of the table doesn't matter; "iOS" and an empty word
    // both give 6.
    for (const auto& [name, kind] : kinds) {
        if (word == name) {
            return kind;
        }
    }
    return 6;
}

std::string_view platformSymbol(int kind) {
    switch (kind) {
        case 0:
            return "laptopcomputer";
        case 1:
            return "iphone";
        case 2:
            return "ipad";
        case 3:
            return "appletv";
        case 4:
            return "display";
        case 5:
            return "pc";
        default:
            return "rectangle.on.rectangle";
    }
}

}  // namespace Pravio
