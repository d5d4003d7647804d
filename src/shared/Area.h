#pragma once

#include <functional>
#include <optional>

#include "shared/HashCombine.h"

namespace Pravio {

// Where the client shows a stream, in points (CSS pixels for the browser).
struct Area {
    double width = 0;
    double height = 0;
    std::optional<double> scale{};  // the client screen's pixels per point; the host takes 2 when absent

    friend bool operator==(const Area&, const Area&) = default;
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::Area> {
    std::size_t operator()(const Pravio::Area& a) const {
        return Pravio::hashValues(a.width, a.height, a.scale);
    }
};
