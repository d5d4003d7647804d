#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <vector>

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

// A text a window shows and how it reads there.
struct ShownText {
    QString text;
    QRect area;
    double contrast;
};

// Every text `window` shows, measured as a person reads it in `picture` (the window as drawn): its
// labels (section headers too) and the placeholders of its empty fields. Hidden, disabled and
// scrolled-out widgets are left out, as are the parts that lie outside every ancestor.
inline std::vector<ShownText> shownTexts(const QWidget& window, const QImage& picture) {
    std::vector<ShownText> texts;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled()) {
            continue;
        }
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
        } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            if (field->text().isEmpty()) {
                text = field->placeholderText();
            }
        }
        if (text.trimmed().isEmpty()) {
            continue;
        }
        QRect area(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        for (const QWidget* parent = widget->parentWidget(); parent && parent != &window;
             parent = parent->parentWidget()) {
            area &= QRect(parent->mapTo(&window, QPoint(0, 0)), parent->size());
        }
        if (area.width() < 3 || area.height() < 3) {
            continue;
        }
        texts.push_back({text, area, strongestContrast(picture, area)});
    }
    return texts;
}

}  // namespace Pravio::Testing
