#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared/base/HashCombine.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// One display of the host's catalog.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name{};
    std::int64_t width = 0;  // points
    std::int64_t height = 0;
    double scale = 1;  // pixels per point
    bool primary = false;
    std::optional<std::string> kind{};  // this host never writes it; "device" for a whole device
    std::optional<bool> input{};        // this host never writes it; false: watch only

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

template <>
struct JSONFields<DisplayInfo> {
    static constexpr std::tuple fields{
        jsonField("height", &DisplayInfo::height), jsonField("id", &DisplayInfo::id),
        jsonField("input", &DisplayInfo::input),   jsonField("kind", &DisplayInfo::kind),
        jsonField("name", &DisplayInfo::name),     jsonField("primary", &DisplayInfo::primary),
        jsonField("scale", &DisplayInfo::scale),   jsonField("width", &DisplayInfo::width)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::DisplayInfo> {
    std::size_t operator()(const Pravio::DisplayInfo& d) const {
        return Pravio::hashValues(d.id, d.name, d.width, d.height, d.scale, d.primary, d.kind, d.input);
    }
};
