#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <functional>

#include "support/ui/QtTestApplication.h"

namespace Pravio {

// The one application object of the test program, a QApplication on the offscreen platform so
// widgets can be painted without a display.
inline void ensureTestApplication() {
    Testing::qtTestApplication("pravio_ui_tests", "offscreen", true);
}

// Runs the event loop until `done` holds; false when it still does not after a generous bound
// (the bound only stops a broken test from hanging, it is not what the test waits for).
inline bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The widget painted (with its children) over a plain `base`, as it would be composited.
inline QImage paintedOver(QWidget& widget, QColor base) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(base);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// `color` laid over an opaque `base`, as source-over blending gives it.
inline QColor over(QColor color, QColor base) {
    const double a = color.alphaF();
    auto mix = [a](int top, int bottom) { return static_cast<int>(top * a + bottom * (1 - a) + 0.5); };
    return QColor(mix(color.red(), base.red()), mix(color.green(), base.green()),
                  mix(color.blue(), base.blue()));
}

inline bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace Pravio
