#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared/base/HashCombine.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// What a stream shows. It keys maps, so equality and hashing cover every field.
struct Source {
    std::string kind{};  // "window" or "display"
    std::optional<std::uint32_t> window{};
    std::optional<std::uint32_t> display{};

    // The data members carry the wire names, so the two constructors cannot share them.
    static Source ofDisplay(std::uint32_t id) { return {"display", std::nullopt, id}; }
    static Source ofWindow(std::uint32_t id) { return {"window", id, std::nullopt}; }

    friend bool operator==(const Source&, const Source&) = default;
};

template <>
struct JSONFields<Source> {
    static constexpr std::tuple fields{jsonField("display", &Source::display),
                                       jsonField("kind", &Source::kind),
                                       jsonField("window", &Source::window)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::Source> {
    std::size_t operator()(const Pravio::Source& s) const {
        return Pravio::hashValues(s.kind, s.window, s.display);
    }
};
