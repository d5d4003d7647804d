#pragma once

#include <functional>
#include <optional>

#include "shared/base/HashCombine.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// Where the client shows a stream, in points (CSS pixels for the browser).
struct Area {
    double width = 0;
    double height = 0;
    std::optional<double> scale{};  // the client screen's pixels per point; the host takes 2 when absent

    friend bool operator==(const Area&, const Area&) = default;
};

template <>
struct JSONFields<Area> {
    static constexpr std::tuple fields{jsonField("height", &Area::height), jsonField("scale", &Area::scale),
                                       jsonField("width", &Area::width)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::Area> {
    std::size_t operator()(const Pravio::Area& a) const {
        return Pravio::hashValues(a.width, a.height, a.scale);
    }
};
