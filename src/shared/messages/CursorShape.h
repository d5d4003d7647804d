#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host's current cursor picture. Compared to skip sending an unchanged shape.
struct CursorShape {
    std::string png{};  // standard Base64 with padding, drawn at three pixels per point
    double width = 0;   // points
    double height = 0;
    double hotX = 0;  // from the left edge, points
    double hotY = 0;  // from the top edge, points

    friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

template <>
struct JSONFields<CursorShape> {
    static constexpr std::tuple fields{
        jsonField("height", &CursorShape::height), jsonField("hotX", &CursorShape::hotX),
        jsonField("hotY", &CursorShape::hotY), jsonField("png", &CursorShape::png),
        jsonField("width", &CursorShape::width)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
