#pragma once

#include <string>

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

}  // namespace Pravio
