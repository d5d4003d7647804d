#include "app/MenuPlacement.h"

#include <algorithm>

namespace Pravio::MenuPlacement {
namespace {

// A panel's icon lies within a few icon sizes of its edge; the cursor of a tray without icon
// geometry usually does not.
int reach(QRect icon) {
    return 2 * std::max(icon.width(), icon.height());
}

// `start` moved as little as possible to fit `length` between `low` and `high` (exclusive), the
// low end first where it can't fit.
int fitted(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

Side panelSide(QRect icon, QRect area) {
    const int iconRight = icon.x() + icon.width();
    const int iconBottom = icon.y() + icon.height();
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    if (icon.y() >= areaBottom) {
        return Side::bottom;
    }
    if (iconBottom <= area.y()) {
        return Side::top;
    }
    if (icon.x() >= areaRight) {
        return Side::right;
    }
    if (iconRight <= area.x()) {
        return Side::left;
    }
    const int toTop = icon.y() - area.y();
    const int toBottom = areaBottom - iconBottom;
    const int toLeft = icon.x() - area.x();
    const int toRight = areaRight - iconRight;
    // Top and bottom first: in a corner the icon is as near the side edge, but side panels are rare.
    if (std::min(toTop, toBottom) <= reach(icon)) {
        return toBottom < toTop ? Side::bottom : Side::top;
    }
    if (std::min(toLeft, toRight) <= reach(icon)) {
        return toRight < toLeft ? Side::right : Side::left;
    }
    return icon.center().y() > area.center().y() ? Side::bottom : Side::top;
}

QRect room(QRect icon, QRect area) {
    if (icon.isEmpty()) {
        return area;
    }
    int left = area.x();
    int top = area.y();
    int right = area.x() + area.width();
    int bottom = area.y() + area.height();
    switch (panelSide(icon, area)) {
        case Side::bottom:
            bottom = std::min(bottom, icon.y() - gap);
            break;
        case Side::top:
            top = std::max(top, icon.y() + icon.height() + gap);
            break;
        case Side::left:
            left = std::max(left, icon.x() + icon.width() + gap);
            break;
        case Side::right:
            right = std::min(right, icon.x() - gap);
            break;
    }
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

QRect place(QRect icon, QRect area, QSize size) {
    const QRect free = room(icon, area);
    const int height = std::min(size.height(), free.height());
    const int width = size.width();
    const int freeRight = free.x() + free.width();
    const int freeBottom = free.y() + free.height();
    if (icon.isEmpty()) {
        return QRect(fitted(area.center().x() - width / 2, width, area.x(), area.x() + area.width()),
                     area.y(), width, height);
    }
    const int alongX = fitted(icon.center().x() - width / 2, width, free.x(), freeRight);
    const int alongY = fitted(icon.center().y() - height / 2, height, free.y(), freeBottom);
    switch (panelSide(icon, area)) {
        case Side::bottom:
            return QRect(alongX, freeBottom - height, width, height);
        case Side::top:
            return QRect(alongX, free.y(), width, height);
        case Side::left:
            return QRect(free.x(), alongY, width, height);
        case Side::right:
            return QRect(freeRight - width, alongY, width, height);
    }
    return QRect(alongX, free.y(), width, height);
}

}  // namespace Pravio::MenuPlacement
