#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/base/PixelBuffer.h"

namespace Pravio {

// One window of the synthetic desktop. Shared: the host's list and the running frame sources see
// the same object, so input and resizes show in the next frame. Touched on the main thread only.
struct SyntheticWindow {
    // In points on the synthetic display, origin top-left, y down.
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        double maxX() const { return x + width; }
        double maxY() const { return y + height; }
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    // Fractions of the window, from its top-left corner.
    struct Position {
        double x = 0;
        double y = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };

    std::uint32_t id = 0;
    std::string title;
    std::string appID;
    std::string appName;
    Frame frame;
    double hue = 0;                    // 0...1, the window's colour
    std::optional<PixelBuffer> image;  // premultiplied BGRA; drawn instead of the generated picture
    std::optional<Position> pointer;   // absent until the first pointer input
    bool pressed = false;
    std::string typed;   // only the last 60 characters remain
    double scrollY = 0;  // points; grows with positive dy
};

}  // namespace Pravio
