/*
 * Draws a short code as separate boxes in place of the line edit's stock painting. setCode stores
 * the code as the widget's text, setColours stores the colours, and paintEvent reads both back on
 * each repaint.
 */
#include "host/qt/PairingCodeField.h"

#include <QPainter>
#include <QPainterPath>

#include "shared/ui/Theme.h"

namespace Pravio {

PairingCodeField::PairingCodeField(QWidget* parent) : QLineEdit(parent) {
    setObjectName("pairingCode");
    setAccessibleName("Pairing code");
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Presses go through to the panel, which drags.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Eight boxes have seven gaps, one of them the wider group gap: 8 × 38 + 6 × 5 + 14 = 348
    // pixels, just where paintEvent's last box ends.
    setFixedSize(8 * boxWidth + 6 * boxSpacing + groupSpacing, boxHeight);
    QFont digits = Theme::font(30, QFont::DemiBold);
    setFont(digits);
    setCode({});
}

void PairingCodeField::setCode(const QString& code) {
    // Only the length is checked, not which characters the code holds.
    const bool usable = code.size() == 8;
    setText(usable ? code : QString(8, QLatin1Char('-')));
}

void PairingCodeField::setColours(QColor text, QColor fill, QColor stroke) {
    text_ = text;
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void PairingCodeField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    const QString shown = text();
    double x = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) {
            // The fourth box already added boxSpacing, so only the difference is added: 4 × 43 + 9
            // puts the fifth box at 181, 14 pixels after the fourth ends.
            x += groupSpacing - boxSpacing;
        }
        const QRectF box(x, 0, boxWidth, boxHeight);
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        painter.fillPath(shape, fill_);
        // Stroked inside the edge: half a pixel in.
        QPainterPath edge;
        edge.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        painter.setPen(QPen(stroke_, 1));
        painter.drawPath(edge);
        painter.setPen(text_);
        painter.drawText(box, Qt::AlignCenter, i < shown.size() ? QString(shown[i]) : QString());
        x += boxWidth + boxSpacing;
    }
}

}  // namespace Pravio
