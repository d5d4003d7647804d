#pragma once

#include <chrono>

namespace Pravio {

// Sizes and reuse limits of the catalog's window and display pictures.
struct Thumbnails {
    static constexpr double quality = 0.62;
    static constexpr double windowLimit = 360;  // pixels on the longer side
    static constexpr double displayLimit = 480;
    static constexpr int minimumSide = 16;
    static constexpr std::chrono::seconds focusedReuse{3};
    static constexpr std::chrono::seconds windowReuse{10};
    static constexpr std::chrono::seconds displayInterval{4};

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // Never enlarged; each side at least minimumSide; fractions dropped.
    static Size fit(double width, double height, double limit);
};

}  // namespace Pravio
