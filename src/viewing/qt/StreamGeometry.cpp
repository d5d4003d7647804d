/*
 * Works out window sizes and positions from plain numbers and keeps no state. Sizes pass through
 * usable() before they are divided, so a divisor taken from them is at least 1.
 */
#include "viewing/qt/StreamGeometry.h"

#include <algorithm>
#include <cmath>

namespace Pravio::StreamGeometry {
namespace {

bool isLandscape(Size size) {
    return size.width > size.height;
}

double whole(double value) {
    return std::round(value);  // halves away from zero
}

// A side that isn't finite becomes 1 here, where peerSize() would refuse the whole size.
Size usable(Size size) {
    return {peerSide(size.width).value_or(minSide), peerSide(size.height).value_or(minSide)};
}

}  // namespace

std::optional<double> peerSide(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return std::clamp(value, minSide, maxSide);
}

std::optional<Size> peerSize(double width, double height) {
    const auto w = peerSide(width);
    const auto h = peerSide(height);
    if (!w || !h) {
        return std::nullopt;
    }
    return Size{*w, *h};
}

Size initialContentSize(Size picture, Size available) {
    const Size area = usable(available);
    const Size size = usable(picture);
    // A 3840 by 2160 picture in a 1920 by 1080 area gives 0.4, so 1536 by 864.
    const double s = std::min({1.0, area.height * 0.8 / size.height, area.width * 0.8 / size.width});
    return {std::max(1.0, whole(size.width * s)), std::max(1.0, whole(size.height * s))};
}

std::optional<Size> refitContentSize(Size current, Size aspect, Size picture, Size available) {
    // Asked before usable(), which would turn an unknown size of 0 into 1.
    if (!(picture.width > 0) || !(picture.height > 0)) {
        return std::nullopt;
    }
    const Size wanted = usable(picture);
    if (isLandscape(wanted) == isLandscape(aspect)) {
        return std::nullopt;
    }
    const Size now = usable(current);
    // From 1600 by 900 to a 1080 by 1920 picture, k is 0.833 and the content 900 by 1600; an area
    // 800 high then halves it to 450 by 800.
    const double k = std::sqrt(now.width * now.height / (wanted.width * wanted.height));
    Size content{whole(k * wanted.width), whole(k * wanted.height)};
    const Size area = usable(available);
    const double fit = std::min({1.0, area.width / content.width, area.height / content.height});
    if (fit < 1) {
        content = {whole(content.width * fit), whole(content.height * fit)};
    }
    // Rounding can bring a very thin picture's short side to 0.
    return Size{std::max(1.0, content.width), std::max(1.0, content.height)};
}

Rect placeInside(Size frame, double centreX, double centreY, const Rect& screen) {
    const double width = std::min(usable(frame).width, std::max(1.0, screen.width));
    const double height = std::min(usable(frame).height, std::max(1.0, screen.height));
    double x = whole(centreX - width / 2);
    double y = whole(centreY - height / 2);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    x = std::clamp(x, screen.x, std::max(screen.x, screen.x + screen.width - width));
    y = std::clamp(y, screen.y, std::max(screen.y, screen.y + screen.height - height));
    return {x, y, width, height};
}

}  // namespace Pravio::StreamGeometry
