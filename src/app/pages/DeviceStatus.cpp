/*
 * Turns a device's chip kind into the kind StatusChip knows, then measures and draws that chip
 * without a widget. A view asks statusChipSize() for the room and passes a box of that size to
 * paintStatusChip(); both use the same font, which must be changed in both.
 */
#include "app/pages/DeviceStatus.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "shared/ui/Theme.h"

namespace Pravio {

StatusChip::Kind statusKind(ChipKind kind) {
    switch (kind) {
        case ChipKind::connected:
            return StatusChip::Kind::connected;
        case ChipKind::connecting:
            return StatusChip::Kind::connecting;
        case ChipKind::paired:
            return StatusChip::Kind::paired;
        case ChipKind::unpaired:
            return StatusChip::Kind::unpaired;
        case ChipKind::live:
            return StatusChip::Kind::live;
    }
    // Reached only by a value outside the enumeration, as each case returns.
    return StatusChip::Kind::unpaired;
}

QSizeF statusChipSize(StatusChip::Kind kind) {
    const QFontMetricsF metrics(Theme::font(10.5, QFont::DemiBold));
    // Leaves 8 on each side of the text and 3 above and below, rounded up so that fractions don't
    // cut it.
    return {std::ceil(metrics.horizontalAdvance(StatusChip::text(kind)) + 16),
            std::ceil(metrics.height() + 6)};
}

void paintStatusChip(QPainter& painter, const QRectF& box, StatusChip::Kind kind) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto colors = StatusChip::colors(kind);
    const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = edge.height() / 2;
    painter.setPen(colors.border.alpha() ? QPen(colors.border, 1) : QPen(Qt::NoPen));
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(edge, radius, radius);
    painter.setPen(colors.text);
    painter.setFont(Theme::font(10.5, QFont::DemiBold));
    painter.drawText(box, Qt::AlignCenter, StatusChip::text(kind));
    painter.restore();
}

}  // namespace Pravio
