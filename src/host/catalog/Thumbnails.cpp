#include "host/catalog/Thumbnails.h"

#include <algorithm>
#include <cmath>

namespace Pravio {

Thumbnails::Size Thumbnails::fit(double width, double height, double limit) {
    const double scale = std::min({1.0, limit / std::max(1.0, width), limit / std::max(1.0, height)});
    return {static_cast<int>(std::max<double>(minimumSide, std::trunc(width * scale))),
            static_cast<int>(std::max<double>(minimumSide, std::trunc(height * scale)))};
}

}  // namespace Pravio
