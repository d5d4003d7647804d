#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// What an input does, written as its `t`. An input of any other `t` doesn't decode: it is ignored.
enum class InputKind { move, down, up, scroll, key, text };

// A scroll gesture's phase. Any text but the five listed reads as `other`, which still marks the
// scroll as part of a gesture.
enum class InputPhase { began, changed, ended, coast, coastEnd, other };

// One input event from a client, under the stream's number; its kind says which other fields
// count. Positions and scroll amounts are fractions of the picture, from its top-left corner.
struct Input {
    InputKind kind = InputKind::move;
    std::optional<double> x{};
    std::optional<double> y{};
    std::optional<std::int64_t> b{};  // 0 left, 1 right, 2 middle
    std::optional<double> dx{};
    std::optional<double> dy{};  // positive moves the content down
    std::optional<InputPhase> phase{};
    std::optional<std::int64_t> usage{};  // USB HID keyboard usage (page 7)
    std::optional<bool> down{};
    std::optional<std::int64_t> mods{};  // Modifier bits
    std::optional<std::string> text{};

    friend bool operator==(const Input&, const Input&) = default;
};

template <>
struct JSONNames<InputKind> {
    static constexpr std::array names{std::pair{InputKind::move, std::string_view("move")},
                                      std::pair{InputKind::down, std::string_view("down")},
                                      std::pair{InputKind::up, std::string_view("up")},
                                      std::pair{InputKind::scroll, std::string_view("scroll")},
                                      std::pair{InputKind::key, std::string_view("key")},
                                      std::pair{InputKind::text, std::string_view("text")}};
};

template <>
struct JSONNames<InputPhase> {
    static constexpr std::array names{std::pair{InputPhase::began, std::string_view("began")},
                                      std::pair{InputPhase::changed, std::string_view("changed")},
                                      std::pair{InputPhase::ended, std::string_view("ended")},
                                      std::pair{InputPhase::coast, std::string_view("coast")},
                                      std::pair{InputPhase::coastEnd, std::string_view("coastEnd")},
                                      std::pair{InputPhase::other, std::string_view("other")}};
    static constexpr InputPhase other = InputPhase::other;
};

// The kind as the wire writes it, for log lines.
constexpr std::string_view kindName(InputKind kind) {
    for (const auto& [listed, name] : JSONNames<InputKind>::names) {
        if (listed == kind) {
            return name;
        }
    }
    return {};
}

template <>
struct JSONFields<Input> {
    static constexpr std::tuple fields{
        jsonField("b", &Input::b),    jsonField("down", &Input::down), jsonField("dx", &Input::dx),
        jsonField("dy", &Input::dy),  jsonField("mods", &Input::mods), jsonField("phase", &Input::phase),
        jsonField("t", &Input::kind), jsonField("text", &Input::text), jsonField("usage", &Input::usage),
        jsonField("x", &Input::x),    jsonField("y", &Input::y)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
