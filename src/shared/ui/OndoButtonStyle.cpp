/*
 * Measures and draws a push button from the two style flags, keeping no state of its own. sizeFor
 * adds up symbol, gap, title and padding. paint calls it again to learn the natural content width,
 * then centres the content in whatever rectangle it is given. Both must take font, padding and
 * symbol spacing from the same helpers, or measured and drawn widths drift apart.
 */
#include "shared/ui/OndoButtonStyle.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "shared/ui/Glyph.h"
#include "shared/ui/Theme.h"

namespace Pravio {

QFont OndoButtonStyle::font() const {
    return Theme::font(fontPoints(), QFont::DemiBold);
}

QMarginsF OndoButtonStyle::padding() const {
    return compact ? QMarginsF(9, 4, 9, 4) : QMarginsF(14, 7, 14, 7);
}

QColor OndoButtonStyle::textColor() const {
    return primary ? QColor(Qt::white) : Theme::ink();
}

// For a regular button with a symbol 15 wide and a title 40 wide, the width is 15 + 5 + 40 + 28 =
// 88. The gap counts only when both are present, and with neither the result is the font height
// plus padding.
QSizeF OndoButtonStyle::sizeFor(const QString& title, std::string_view symbol) const {
    const QFontMetricsF metrics(font());
    double width = 0;
    double height = metrics.height();
    if (!symbol.empty()) {
        const double side = Glyph::side(fontPoints());
        width += side;
        height = std::max(height, side);
    }
    if (!title.isEmpty()) {
        if (!symbol.empty()) {
            width += symbolSpacing;
        }
        width += metrics.horizontalAdvance(title);
    }
    const auto pad = padding();
    return {width + pad.left() + pad.right(), height + pad.top() + pad.bottom()};
}

void OndoButtonStyle::paintBackground(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);
    if (primary) {
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::accentDeep());
        painter.fillPath(shape, gradient);
    } else {
        painter.fillPath(shape, Theme::fillSubtle());
    }
    const QColor edge = primary ? QColor(255, 255, 255, 46) : Theme::line();
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the half-unit inset keeps the whole edge inside `rect`.
    // The radius shrinks by the same half to stay concentric with the fill.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.restore();
}

void OndoButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& title,
                            std::string_view symbol, bool pressed) const {
    painter.save();
    if (pressed) {
        // Multiplied, so an opacity the caller has set still counts: 0.5 becomes 0.375.
        painter.setOpacity(painter.opacity() * pressedOpacity);
    }
    paintBackground(painter, rect);

    const auto natural = sizeFor(title, symbol);
    const auto pad = padding();
    const double contentWidth = natural.width() - pad.left() - pad.right();
    const QRectF content = rect.marginsRemoved(pad);
    // When the rectangle is too narrow, the smaller width wins and the content starts at its left
    // edge: with 60 available and 80 wanted, x is the centre minus 30.
    double x = content.center().x() - std::min(contentWidth, content.width()) / 2;
    const QColor color = textColor();
    if (!symbol.empty()) {
        const double side = Glyph::side(fontPoints());
        Glyph::paint(painter, QRectF(x, content.center().y() - side / 2, side, side), symbol, color,
                     Glyph::Weight::semibold);
        x += side + (title.isEmpty() ? 0 : symbolSpacing);
    }
    if (!title.isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        // The symbol can push x past the right edge; the clamp then gives the title no width
        // rather than a negative one.
        const QRectF textBox(x, content.top(), std::max(0.0, content.right() - x), content.height());
        const QFontMetricsF metrics(font());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(title, Qt::ElideRight, textBox.width()));
    }
    painter.restore();
}

}  // namespace Pravio
