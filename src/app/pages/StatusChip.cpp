/*
 * Draws a capsule whose text, colours and size all follow from kind_. text() and colors() are
 * fixed tables that sizeHint() and paintEvent() look up, and setKind() renews whatever depends on
 * the kind. Measuring and painting must use the same font, or the text would no longer fit its
 * capsule.
 */
#include "app/pages/StatusChip.h"

#include <QFontMetricsF>
#include <QPainter>

#include "shared/ui/Theme.h"

namespace Pravio {

StatusChip::StatusChip(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName("statusChip");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setKind(kind);
}

void StatusChip::setKind(Kind kind) {
    kind_ = kind;
    setAccessibleName(text(kind));
    // The size policy is fixed, so the size hint is the chip's size; without this call a change
    // from "Paired" to "Connecting" would keep the narrower width.
    updateGeometry();
    update();
}

QString StatusChip::text(Kind kind) {
    switch (kind) {
        case Kind::connected:
            return "Connected";
        case Kind::connecting:
            return "Connecting";
        case Kind::paired:
            return "Paired";
        case Kind::unpaired:
            return "Unpaired";
        case Kind::live:
            return "LIVE";
    }
    return {};
}

StatusChip::Colors StatusChip::colors(Kind kind) {
    using L = Theme;
    switch (kind) {
        case Kind::connected:
            return {L::green(), L::withAlpha(L::green(), 0.14), L::withAlpha(L::green(), 0.30)};
        case Kind::connecting:
            return {L::orange(), L::withAlpha(L::orange(), 0.14), L::withAlpha(L::orange(), 0.30)};
        case Kind::paired:
        case Kind::unpaired:
            return {L::inkSecondary(), L::fill(), L::line()};
        case Kind::live:
            // The transparent border has alpha 0, which paintEvent() takes as the sign to draw no
            // outline.
            return {Qt::white, L::red(), Qt::transparent};
    }
    return {};
}

QSize StatusChip::sizeHint() const {
    const QFontMetricsF metrics(Theme::font(10.5, QFont::DemiBold));
    // Adds 8 on each side of the text and 3 above and below, since the text is drawn centred.
    // Rounding up avoids clipping: a text 61.2 wide gives 78.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text(kind_)) + 16)),
                 static_cast<int>(std::ceil(metrics.height() + 6)));
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto c = colors(kind_);
    // The half-pixel inset keeps the 1-wide outline inside the widget. At a height of 20 the box
    // is 19 high and its radius 9.5, which makes the ends half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    painter.setPen(c.border.alpha() ? QPen(c.border, 1) : Qt::NoPen);
    painter.setBrush(c.fill);
    painter.drawRoundedRect(box, radius, radius);
    painter.setPen(c.text);
    painter.setFont(Theme::font(10.5, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, text(kind_));
}

}  // namespace Pravio
