#pragma once

#include "host/ScreenPoint.h"

namespace Pravio {

// A rectangle in points, origin at the top left of the primary display, y growing downwards.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    ScreenPoint mid() const { return {x + width / 2, y + height / 2}; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // The right and bottom edges are outside, so a point belongs to at most one of two
    // rectangles that share an edge.
    bool contains(ScreenPoint point) const {
        return !isEmpty() && point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }
    // Rectangles that only touch along an edge do not intersect.
    bool intersects(const Rect& other) const {
        return !isEmpty() && !other.isEmpty() && minX() < other.maxX() && other.minX() < maxX() &&
               minY() < other.maxY() && other.minY() < maxY();
    }

    bool operator==(const Rect&) const = default;
};

}  // namespace Pravio
