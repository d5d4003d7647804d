#pragma once

#include "host/base/ScreenPoint.h"

namespace Pravio {

// A rectangle in global screen coordinates (see ScreenPoint): input targets, window frames and
// display frames.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Half-open on the far edges, so neighbouring rectangles never both contain a point.
    bool contains(ScreenPoint point) const {
        return point.x >= x && point.x < maxX() && point.y >= y && point.y < maxY();
    }

    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace Pravio
