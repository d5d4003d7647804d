/*
 * Draws a status as a tinted capsule. The static functions do the measuring and painting, and the
 * widget feeds them its own kind, so a view that paints chips itself gets the same picture.
 * sizeFor and paint must keep using the same font, or the text no longer fits.
 */
#include "shared/ui/StatusChip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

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
    using T = Theme;
    switch (kind) {
        case Kind::connected:
            return {T::green(), Theme::withAlpha(T::green(), 0.14), Theme::withAlpha(T::green(), 0.30)};
        case Kind::connecting:
            return {T::orange(), Theme::withAlpha(T::orange(), 0.14), Theme::withAlpha(T::orange(), 0.30)};
        case Kind::paired:
        case Kind::unpaired:
            return {T::inkSecondary(), T::fill(), T::line()};
        // Plain red gives white a contrast of only about 3.4, below the 4.6 that readable aims at.
        case Kind::live:
            // White can't be lightened: the red behind it is deepened instead.
            return {Qt::white, T::readable(T::red(), QColor(255, 255, 255)), Qt::transparent};
    }
    return {};
}

QSize StatusChip::sizeHint() const {
    return sizeFor(kind_).toSize();
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), kind_);
}

QSizeF StatusChip::sizeFor(Kind kind) {
    const QFontMetricsF metrics(Theme::font(10.5, QFont::DemiBold));
    // 16 leaves 8 on either side of the text and 6 leaves 3 above and below; rounding up keeps a
    // fraction from being lost.
    return {std::ceil(metrics.horizontalAdvance(text(kind)) + 16), std::ceil(metrics.height() + 6)};
}

void StatusChip::paint(QPainter& painter, const QRectF& box, Kind kind) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors c = colors(kind);
    // Half a pixel in, so that the 1 px border covers whole pixels and stays inside the box.
    const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = edge.height() / 2;
    painter.setPen(c.border.alpha() ? QPen(c.border, 1) : QPen(Qt::NoPen));
    painter.setBrush(c.fill);
    painter.drawRoundedRect(edge, radius, radius);
    // The fill may be translucent, so the text is measured on the fill laid over the surface, not
    // on the fill alone.
    painter.setPen(Theme::readable(c.text, Theme::over(c.fill, Theme::surface())));
    painter.setFont(Theme::font(10.5, QFont::DemiBold));
    painter.drawText(box, Qt::AlignCenter, text(kind));
    painter.restore();
}

}  // namespace Pravio
