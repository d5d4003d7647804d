/*
 * Picks the highlight's colour and fills it as a rounded shape; painting asks highlight first and
 * stops when the answer has no alpha.
 */
#include "shared/ui/RowButtonStyle.h"

#include <QPainter>
#include <QPainterPath>

#include "shared/ui/Theme.h"

namespace Pravio {

QColor RowButtonStyle::highlight(bool focused, bool pressed) {
    if (focused) {
        return Theme::accentSoft();
    }
    if (pressed) {
        return Theme::fillSubtle();
    }
    return Qt::transparent;
}

void RowButtonStyle::paintHighlight(QPainter& painter, const QRectF& rect, bool focused, bool pressed) {
    const QColor color = highlight(focused, pressed);
    if (color.alpha() == 0) {
        return;
    }
    // The painter belongs to the caller, so the hint set here is undone again.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.fillPath(shape, color);
    painter.restore();
}

}  // namespace Pravio
