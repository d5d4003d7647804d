#pragma once

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host pointer's position across a stream's picture, as fractions clamped to 0..1.
struct Pointer {
    double x = 0;
    double y = 0;
    bool visible = false;  // inside the stream's rectangle before clamping

    friend bool operator==(const Pointer&, const Pointer&) = default;
};

template <>
struct JSONFields<Pointer> {
    static constexpr std::tuple fields{jsonField("visible", &Pointer::visible), jsonField("x", &Pointer::x),
                                       jsonField("y", &Pointer::y)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
