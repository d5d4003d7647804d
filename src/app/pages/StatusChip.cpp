#include "app/pages/StatusChip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "shared/ui/Theme.h"

namespace Pravio {

namespace {

QFont chipFont() {
    return Theme::font(10.5, QFont::DemiBold);
}

struct ChipColors {
    QColor text;
    QColor fill;
    QColor border;
};

ChipColors colorsOf(ChipKind kind) {
    const auto tinted = [](QColor base) {
        QColor fill = base;
        fill.setAlphaF(0.14);
        QColor border = base;
        border.setAlphaF(0.30);
        return ChipColors{base, fill, border};
    };
    switch (kind) {
        case ChipKind::connected:
            return tinted(Theme::green());
        case ChipKind::connecting:
            return tinted(Theme::orange());
        case ChipKind::live:
            return {Qt::white, Theme::red(), Qt::transparent};
        case ChipKind::paired:
        case ChipKind::unpaired:
            break;
    }
    return {Theme::inkSecondary(), Theme::fill(), Theme::line()};
}

}  // namespace

StatusChip::StatusChip(ChipKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName("statusChip");
    setAccessibleName(text(kind));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void StatusChip::setKind(ChipKind kind) {
    if (kind == kind_) {
        return;
    }
    kind_ = kind;
    setAccessibleName(text(kind));
    updateGeometry();
    update();
}

QString StatusChip::text(ChipKind kind) {
    switch (kind) {
        case ChipKind::connected:
            return "Connected";
        case ChipKind::connecting:
            return "Connecting";
        case ChipKind::paired:
            return "Paired";
        case ChipKind::unpaired:
            return "Unpaired";
        case ChipKind::live:
            return "LIVE";
    }
    return {};
}

QSize StatusChip::sizeFor(ChipKind kind) {
    const QFontMetricsF metrics(chipFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text(kind)) + 16)),
            static_cast<int>(std::ceil(metrics.height() + 6))};
}

QSize StatusChip::sizeHint() const {
    return sizeFor(kind_);
}

void StatusChip::paint(QPainter& painter, const QRectF& box, ChipKind kind) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ChipColors colors = colorsOf(kind);
    // The border lies inside the capsule's edge.
    const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = edge.height() / 2;
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(edge, radius, radius);
    painter.setPen(colors.text);
    painter.setFont(chipFont());
    painter.drawText(box, Qt::AlignCenter, text(kind));
    painter.restore();
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), kind_);
}

}  // namespace Pravio
