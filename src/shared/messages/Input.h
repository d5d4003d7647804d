#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// One input event from a client, under the stream's number; t says which other fields count.
// Positions and scroll amounts are fractions of the picture, from its top-left corner.
struct Input {
    std::string t{};  // "move", "down", "up", "scroll", "key" or "text"
    std::optional<double> x{};
    std::optional<double> y{};
    std::optional<std::int64_t> b{};  // 0 left, 1 right, 2 middle
    std::optional<double> dx{};
    std::optional<double> dy{};           // positive moves the content down
    std::optional<std::string> phase{};   // "began", "changed", "ended", "coast" or "coastEnd"
    std::optional<std::int64_t> usage{};  // USB HID keyboard usage (page 7)
    std::optional<bool> down{};
    std::optional<std::int64_t> mods{};  // Modifier bits
    std::optional<std::string> text{};

    friend bool operator==(const Input&, const Input&) = default;
};

template <>
struct JSONFields<Input> {
    static constexpr std::tuple fields{
        jsonField("b", &Input::b),   jsonField("down", &Input::down), jsonField("dx", &Input::dx),
        jsonField("dy", &Input::dy), jsonField("mods", &Input::mods), jsonField("phase", &Input::phase),
        jsonField("t", &Input::t),   jsonField("text", &Input::text), jsonField("usage", &Input::usage),
        jsonField("x", &Input::x),   jsonField("y", &Input::y)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
