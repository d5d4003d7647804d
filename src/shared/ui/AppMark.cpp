/*
 * Draws the application mark as vector shapes. The static paint does all the drawing, on whatever
 * painter it is given, and scales the corners and the symbol with the square; the widget only
 * fixes its own size and passes its whole rectangle.
 */
#include "shared/ui/AppMark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "shared/ui/Glyph.h"
#include "shared/ui/Theme.h"

namespace Pravio {

AppMark::AppMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    // Widget sizes are whole numbers, so a fractional size is rounded up: 22.5 gives a widget of
    // 23 by 23.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize AppMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void AppMark::paint(QPainter& painter, const QRectF& rect) {
    const double size = std::min(rect.width(), rect.height());
    if (size <= 0) {
        return;
    }
    const QRectF square(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    const double radius = cornerRadius(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient gradient(square.topLeft(), square.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.45F, 0.40F, 1.0F));
    gradient.setColorAt(1, Theme::accentDeep());
    QPainterPath body;
    body.addRoundedRect(square, radius, radius);
    painter.fillPath(body, gradient);

    // A pen is centred on its path, so the path moves in by half the line's width and the radius
    // shrinks with it, which keeps the edge inside the body. At size 40 the body's radius is 10.8
    // and the edge's 10.3.
    painter.setPen(QPen(QColor(255, 255, 255, 71), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const double side = Glyph::side(symbolPoints(size));
    Glyph::paint(painter, QRectF(square.center().x() - side / 2, square.center().y() - side / 2, side, side),
                 "rectangle.on.rectangle", Qt::white, Glyph::Weight::semibold);
    painter.restore();
}

void AppMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

}  // namespace Pravio
