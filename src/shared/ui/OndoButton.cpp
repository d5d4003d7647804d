/*
 * Connects a button's state to OndoButtonStyle, which both measures and paints it. Title, symbol
 * and style determine the size, so changing the style or symbol asks for a new layout as well as a
 * repaint.
 */
#include "shared/ui/OndoButton.h"

#include <QPainter>
#include <cmath>

#include "shared/ui/Theme.h"

namespace Pravio {

OndoButton::OndoButton(const QString& title, OndoButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void OndoButton::setButtonStyle(OndoButtonStyle style) {
    style_ = style;
    updateGeometry();
    update();
}

void OndoButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

QSize OndoButton::sizeHint() const {
    const auto size = style_.sizeFor(text(), symbol_);
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void OndoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        // Set before anything is drawn, so the fading covers title and symbol alike.
        painter.setOpacity(disabledOpacity);
    }
    const QRectF box(rect());
    style_.paint(painter, box, text(), symbol_, isDown());
    // Qt sets this window attribute when focus moves by keyboard, so a button focused by a click
    // shows no ring.
    if (hasFocus() && isEnabled() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        const double r = OndoButtonStyle::cornerRadius;
        // Insetting by half the 1.5 pen keeps the ring inside the widget, where it isn't clipped.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), r - 0.75, r - 0.75);
    }
}

}  // namespace Pravio
