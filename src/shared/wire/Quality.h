#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace Pravio {

// The quality words of the stream messages.
namespace Quality {
inline constexpr std::string_view speed = "speed";
inline constexpr std::string_view balanced = "balanced";
inline constexpr std::string_view quality = "quality";
inline constexpr std::array<std::string_view, 3> all = {speed, balanced, quality};

// The word itself when it is one of all, else (absent included) balanced.
constexpr std::string_view normalized(std::optional<std::string_view> word) {
    if (word) {
        for (std::string_view known : all) {
            if (*word == known) {
                return known;
            }
        }
    }
    return balanced;
}
}  // namespace Quality

}  // namespace Pravio
