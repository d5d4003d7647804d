#include "host/catalog/Thumbnails.h"

#include <algorithm>
#include <cmath>

namespace Pravio {

Thumbnails::Size Thumbnails::fit(double width, double height, double limit) {
    const double scale = std::min({1.0, limit / std::max(1.0, width), limit / std::max(1.0, height)});
    // w × (limit / w) can land a hair below the limit; the allowance keeps it whole, as the
    // pipeline's size rule does.
    auto side = [scale](double length) {
        return static_cast<int>(std::max<double>(minimumSide, std::floor(length * scale + 1e-9)));
    };
    return {side(width), side(height)};
}

}  // namespace Pravio
