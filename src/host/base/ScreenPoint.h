#pragma once

namespace Pravio {

// A position in global screen coordinates: points, origin at the top-left corner of the screen,
// y growing downwards (on X11 one point is one pixel of the root window).
struct ScreenPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

}  // namespace Pravio
