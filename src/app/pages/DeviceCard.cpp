/*
 * Paints a device as a button in one of two layouts: tall, with tile, name and status chip
 * stacked, or short, with them in a row that ends in a chevron. The constructor picks the layout
 * from height and scale and reads the device's state once; sizing, tooltip and painting then work
 * from the stored values. cardRect(), nameWidth() and fittedNameFont() are shared by the painting
 * and by the test for a cut name, so the tooltip follows what is actually drawn. A change to the
 * paddings in paintEvent() has to be made in nameWidth() too.
 */
#include "app/pages/DeviceCard.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "shared/ui/Glyph.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/Theme.h"

namespace Pravio {

namespace {

constexpr double cardRadius = 24;

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 asked for
// 0.28 ends at 0.14.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

}  // namespace

DeviceCard::DeviceCard(const Device& device, double height, double scale, QWidget* parent)
    : QAbstractButton(parent),
      name_(PeerText::safe(device.name)),
      platform_(device.platform),
      kind_(device.status()),
      height_(height),
      scale_(scale),
      tall_(height >= 140 * scale),
      linked_(device.isLinked()) {
    setObjectName("deviceCard");
    setAccessibleName(name_);
    setAccessibleDescription(StatusChip::text(kind_));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(static_cast<int>(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are fetched from the theme at paint time, so a repaint is enough to pick up a new
    // appearance.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

double DeviceCard::nameSize() const {
    if (!tall_) {
        return 18 * scale_;
    }
    return (height_ > 200 ? 24 : 19) * scale_;
}

QSize DeviceCard::sizeHint() const {
    return {300, static_cast<int>(std::ceil(height_))};
}

QSize DeviceCard::minimumSizeHint() const {
    return {120, static_cast<int>(std::ceil(height_))};
}

void DeviceCard::applyCardTransform(QPainter& painter, const QRectF& rect, bool focused, bool pressed) {
    // Focus wins over pressing for the size, while the opacity follows pressing alone: a focused
    // card held down stays at 1.04 but fades to 0.8.
    const double scale = focused ? 1.04 : pressed ? 0.98 : 1.0;
    // Moving the centre to the origin and back makes the card grow evenly on all sides instead of
    // away from its top left corner.
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
    painter.setOpacity(pressed ? 0.8 : 1.0);
}

void DeviceCard::paintTile(QPainter& painter, const QRectF& square, const std::string& platform,
                           bool linked) {
    const double s = square.width();
    QPainterPath path;
    path.addRoundedRect(square, 0.27 * s, 0.27 * s);
    if (linked) {
        // The accent glow behind the tile.
        for (int ring = 3; ring >= 1; --ring) {
            QPainterPath glow;
            // Rings of 9, 6 and 3 pixels overlap, so the glow thickens towards the tile. They are
            // filled first because the tile has to cover their middle.
            const double grow = ring * 3.0;
            glow.addRoundedRect(square.adjusted(-grow, -grow, grow, grow), 0.27 * s + grow, 0.27 * s + grow);
            painter.fillPath(glow, withAlpha(Theme::accent(), 0.45 / 4));
        }
        QLinearGradient gradient(square.topLeft(), square.bottomLeft());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::accentDeep());
        painter.fillPath(path, gradient);
    } else {
        painter.fillPath(path, Theme::accentSoft());
    }
    const double side = Glyph::side(0.46 * s);
    const QRectF glyph(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
    Glyph::paint(painter, glyph, platformSymbol(platformKind(platform)),
                 linked ? QColor(Qt::white) : Theme::accent(), Glyph::Weight::semibold);
}

// The card gives up 2 % and one pixel on each side. At 300 wide the inset is 7 and the card 286;
// grown by 1.04 it is about 297.4 and still inside the widget, which would otherwise cut it off.
QRectF DeviceCard::cardRect(const QRectF& full) {
    // Room for the focus growth.
    return full.adjusted(full.width() * 0.02 + 1, full.height() * 0.02 + 1, -full.width() * 0.02 - 1,
                         -full.height() * 0.02 - 1);
}

double DeviceCard::nameWidth(const QRectF& full) const {
    const QRectF card = cardRect(full);
    if (tall_) {
        // Twice the 16 pixel padding of the tall layout.
        return std::max(0.0, card.width() - 32);
    }
    const QRectF inner = card.adjusted(14, 0, -14, 0);
    const double left = inner.left() + 0.62 * height_ + 14;
    // From the right edge inwards: the chevron, a gap of 14, the chip, and 6 pixels between chip
    // and name. On a card too narrow for all of them the result is 0, not a negative width.
    const double right = inner.right() - Glyph::side(14) - 14 - StatusChip::sizeFor(kind_).width() - 6;
    return std::max(0.0, right - left);
}

QFont DeviceCard::fittedNameFont(double width) const {
    QFont font = Theme::font(nameSize(), QFont::Bold);
    if (!tall_) {
        return font;
    }
    // A tall card's name shrinks to 70 % before it is cut.
    double points = nameSize();
    // The size is tested before each half-point step, so the last step can land just under the
    // limit: from 24 the limit is 16.8, and a name still too wide at 17 ends at 16.5.
    while (QFontMetricsF(font).horizontalAdvance(name_) > width && points > nameSize() * 0.7) {
        points -= 0.5;
        font = Theme::font(points, QFont::Bold);
    }
    return font;
}

// Measures with the shrunk font, so a tall card's name that fits after shrinking does not count as
// cut.
bool DeviceCard::nameIsCut() const {
    const double width = nameWidth(QRectF(rect()));
    return QFontMetricsF(fittedNameFont(width)).horizontalAdvance(name_) > width;
}

void DeviceCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // The whole name on hover where the card shows only part of it.
    setToolTip(nameIsCut() ? PeerText::toolTip(name_) : QString());
}

void DeviceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF full = QRectF(rect());
    const QRectF card = cardRect(full);
    // Comes before any drawing so that background, border, tile, text and chip all scale and fade
    // together.
    applyCardTransform(painter, card, hasFocus(), isDown());

    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0, linked_ ? withAlpha(Theme::accent(), 0.28) : withAlpha(Theme::accentSoft(), 0.35));
    gradient.setColorAt(1, Theme::fill());
    painter.fillPath(shape, gradient);
    if (linked_) {
        painter.setPen(QPen(withAlpha(Theme::accent(), 0.6), 1.5));
        painter.drawPath(shape);
    } else {
        painter.setPen(QPen(Theme::line(), 1));
        painter.drawPath(shape);
    }

    const QSizeF chip = StatusChip::sizeFor(kind_);
    const QFont nameFont = Theme::font(nameSize(), QFont::Bold);
    painter.setFont(nameFont);
    const QFontMetricsF metrics(nameFont);
    if (tall_) {
        const QRectF inner = card.adjusted(16, 16, -16, -16);
        const double tile = 0.36 * height_;
        // The row height comes from the unshrunk font, so tile and chip stay in place however far
        // the name shrinks. The stack is centred as a whole: at height 200 the tile takes 72 of
        // it.
        const double total = tile + 12 + metrics.height() + 12 + chip.height();
        double top = inner.center().y() - total / 2;
        paintTile(painter, QRectF(inner.center().x() - tile / 2, top, tile, tile), platform_, linked_);
        top += tile + 12;
        painter.setPen(Theme::ink());
        const QFont shrunk = fittedNameFont(inner.width());
        painter.setFont(shrunk);
        painter.drawText(QRectF(inner.left(), top, inner.width(), metrics.height()), Qt::AlignCenter,
                         QFontMetricsF(shrunk).elidedText(name_, Qt::ElideRight, inner.width()));
        top += metrics.height() + 12;
        StatusChip::paint(
            painter, QRectF(inner.center().x() - chip.width() / 2, top, chip.width(), chip.height()), kind_);
    } else {
        const QRectF inner = card.adjusted(14, 0, -14, 0);
        const double tile = 0.62 * height_;
        double left = inner.left();
        paintTile(painter, QRectF(left, inner.center().y() - tile / 2, tile, tile), platform_, linked_);
        left += tile + 14;
        const double chevron = Glyph::side(14);
        // Takes the full rectangle, since nameWidth() applies cardRect() itself; passing the card
        // would inset it twice. On a card 300 by 100 the name starts at 7 + 14 + 62 + 14 = 97.
        const double right = left + nameWidth(full);
        painter.setPen(Theme::ink());
        painter.drawText(QRectF(left, inner.top(), std::max(0.0, right - left), inner.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(name_, Qt::ElideRight, std::max(0.0, right - left)));
        // Placed from the right edge, so chips of different widths end at the same distance from
        // the chevron and the name gives way.
        const double chipLeft = inner.right() - chevron - 14 - chip.width();
        StatusChip::paint(
            painter, QRectF(chipLeft, inner.center().y() - chip.height() / 2, chip.width(), chip.height()),
            kind_);
        Glyph::paint(painter,
                     QRectF(inner.right() - chevron, inner.center().y() - chevron / 2, chevron, chevron),
                     "chevron.right", Theme::inkTertiary(), Glyph::Weight::bold);
    }
}

}  // namespace Pravio
