/*
 * Paints a button by hand: a dashed outline around a symbol and a title, stacked or side by side
 * as isLarge() decides. The height is given once, at construction, so the arrangement stays the
 * same for the widget's life. Focus and press reach the picture through the transform that
 * DeviceCard applies before anything is drawn.
 */
#include "app/pages/SearchCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/pages/DeviceCard.h"
#include "shared/ui/Glyph.h"
#include "shared/ui/Theme.h"

namespace Pravio {

SearchCard::SearchCard(double height, QWidget* parent) : QAbstractButton(parent), height_(height) {
    setObjectName("searchDevices");
    setAccessibleName("Search Devices");
    setFocusPolicy(Qt::StrongFocus);
    // Rounded up so that a fractional height isn't cut: 64.5 gives 65 pixels. isLarge() compares
    // the unrounded value, so 100 is still small and 100.5 is large.
    setFixedHeight(static_cast<int>(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SearchCard::sizeHint() const {
    return {300, static_cast<int>(std::ceil(height_))};
}

void SearchCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(4, 2, -4, -2);
    DeviceCard::applyCardTransform(painter, card, hasFocus(), isDown());
    QPen dash(Theme::lineStrong(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dashes in pen widths.
    dash.setDashPattern({7 / 1.5, 5 / 1.5});
    dash.setMiterLimit(10);
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the stroke's outer edge falls on the card's edge instead of
    // beyond it.
    painter.drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 20, 20);

    const QString title = "Search Devices";
    if (isLarge()) {
        const double symbol = Glyph::side(34);
        const QFont font = Theme::font(18, QFont::Bold);
        const double textHeight = QFontMetricsF(font).height();
        // Symbol, gap and text are centred as one block: a symbol of 40 and text of 22 make 70, so
        // the block starts 35 above the centre.
        const double top = card.center().y() - (symbol + 8 + textHeight) / 2;
        Glyph::paint(painter, QRectF(card.center().x() - symbol / 2, top, symbol, symbol), "magnifyingglass",
                     Theme::accent(), Glyph::Weight::semibold);
        painter.setFont(font);
        painter.setPen(Theme::ink());
        painter.drawText(QRectF(card.left(), top + symbol + 8, card.width(), textHeight), Qt::AlignCenter,
                         title);
    } else {
        const QFont font = Theme::font(15, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double symbol = Glyph::side(15);
        const double width = symbol + 6 + metrics.horizontalAdvance(title);
        const double left = card.center().x() - width / 2;
        Glyph::paint(painter, QRectF(left, card.center().y() - symbol / 2, symbol, symbol), "magnifyingglass",
                     Theme::inkSecondary(), Glyph::Weight::semibold);
        painter.setFont(font);
        painter.setPen(Theme::text(&Theme::inkSecondary));
        // The rectangle is as wide as symbol, gap and title together, more than the title needs;
        // left alignment leaves the surplus on the right.
        painter.drawText(QRectF(left + symbol + 6, card.top(), width, card.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
    }
}

}  // namespace Pravio
