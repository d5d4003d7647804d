#pragma once

namespace Pravio {

// Global screen coordinates as input events and window frames use them: points (one per X pixel),
// origin at the top-left corner of the primary display, y growing downwards.
struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct ScreenSize {
    double width = 0;
    double height = 0;
    bool operator==(const ScreenSize&) const = default;
};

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
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace Pravio
