#pragma once

#include <algorithm>
#include <cmath>

#include "host/base/ScreenRect.h"

namespace Pravio::X11 {

// A rectangle of whole pixels, in a drawable's or a picture's coordinates.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    long area() const { return empty() ? 0 : long(width) * height; }
    bool operator==(const PixelRect&) const = default;

    // The pixels a rectangle of points covers, its edges rounded to the nearest pixel.
    static PixelRect of(ScreenRect rect) {
        const int x = static_cast<int>(std::lround(rect.x));
        const int y = static_cast<int>(std::lround(rect.y));
        return {x, y, static_cast<int>(std::lround(rect.maxX())) - x,
                static_cast<int>(std::lround(rect.maxY())) - y};
    }

    PixelRect intersected(PixelRect other) const {
        const int left = std::max(x, other.x);
        const int top = std::max(y, other.y);
        const int right = std::min(x + width, other.x + other.width);
        const int bottom = std::min(y + height, other.y + other.height);
        return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
    }
};

}  // namespace Pravio::X11
