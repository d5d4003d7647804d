#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace Pravio {

// The look of buttons that are whole rows or tiles: no chrome of their own; behind the content a
// rounded highlight, Theme::accentSoft while focused, else Theme::fillSubtle while pressed, else
// nothing; and 3 % growth about the centre while focused.
struct RowButtonStyle {
    static constexpr double cornerRadius = 8;
    static constexpr double focusedScale = 1.03;
    static constexpr int focusAnimationMs = 150;

    // The highlight's colour; transparent when there is none.
    static QColor highlight(bool focused, bool pressed);
    static double scale(bool focused) { return focused ? focusedScale : 1.0; }
    // The highlight in `rect` (the caller applies the scale).
    static void paintHighlight(QPainter& painter, const QRectF& rect, bool focused, bool pressed);
};

}  // namespace Pravio
