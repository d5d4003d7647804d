#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>

#include "shared/ui/Theme.h"

namespace Pravio::Testing {

// The commonest colour inside `area` of `image`: what its text lies on.
inline QColor commonestColour(const QImage& image, QRect area) {
    area &= image.rect();
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000U;
            if (const int count = ++counts[pixel]; count > bestCount) {
                best = pixel;
                bestCount = count;
            }
        }
    }
    return QColor::fromRgb(best);
}

// How far the strongest pixel inside `area` stands out from the commonest one, as a person reads
// text there: the contrast ratio of the two.
inline double strongestContrast(const QImage& image, QRect area) {
    area &= image.rect();
    const QColor ground = commonestColour(image, area);
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::max(best, Theme::contrast(QColor::fromRgb(image.pixel(x, y) | 0xff000000U), ground));
        }
    }
    return best;
}

}  // namespace Pravio::Testing
