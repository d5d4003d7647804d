#pragma once

namespace Pravio {

// A width and height in points (one point is one pixel of the X root window).
struct ScreenSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

}  // namespace Pravio
