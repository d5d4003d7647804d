#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Pravio {

enum class Codec : std::uint8_t { hevc = 1, h264 = 2 };

// Exact, case-sensitive names as they appear in JSON bodies.
std::optional<Codec> codecFromName(std::string_view name);
std::optional<Codec> codecFromWireValue(std::uint8_t value);
std::string_view codecName(Codec codec);
constexpr std::uint8_t wireValue(Codec codec) {
    return static_cast<std::uint8_t>(codec);
}

}  // namespace Pravio
