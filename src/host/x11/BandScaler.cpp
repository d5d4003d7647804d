#include "host/x11/BandScaler.h"

#include <libyuv/scale.h>

namespace Pravio::X11 {

std::optional<BandScaler> BandScaler::between(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    if (fromWidth <= 0 || fromHeight <= 0 || fromWidth % groupRows || fromHeight % groupRows) {
        return std::nullopt;
    }
    for (const auto& [numerator, denominator] : {std::pair{3, 4}, std::pair{1, 2}}) {
        if (toWidth * denominator == fromWidth * numerator &&
            toHeight * denominator == fromHeight * numerator) {
            return BandScaler(numerator, denominator);
        }
    }
    return std::nullopt;
}

void BandScaler::scale(const PixelBuffer& from, const PixelBuffer& into, int top, int rows) const {
    const int outTop = outputRow(top);
    const int outRows = outputRow(top + rows) - outTop;
    if (outRows <= 0) {
        return;
    }
    const auto at = [](const PixelBuffer& picture, int plane, int row) {
        return picture.plane(plane) + std::ptrdiff_t(plane ? row / 2 : row) * picture.stride(plane);
    };
    libyuv::I420Scale(at(from, 0, top), from.stride(0), at(from, 1, top), from.stride(1), at(from, 2, top),
                      from.stride(2), from.width(), rows, at(into, 0, outTop), into.stride(0),
                      at(into, 1, outTop), into.stride(1), at(into, 2, outTop), into.stride(2), into.width(),
                      outRows, libyuv::kFilterBilinear);
}

}  // namespace Pravio::X11
