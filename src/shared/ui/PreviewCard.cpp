/*
 * Lays out and paints a tile with a picture well above a caption. The same measures appear in
 * three places that must agree: heightForWidth reserves the space, paintContent fills it, and
 * titleWidth predicts the title's room for the tooltip. The texts are made safe once, in the
 * constructor, while pictures can be replaced later through setPictures.
 */
#include "shared/ui/PreviewCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "shared/ui/Glyph.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/Theme.h"

namespace Pravio {

namespace {

constexpr double padding = 10;
constexpr double wellGap = 8;
constexpr double wellRadius = 11;
constexpr double cardRadius = 18;

QFont titleFont() {
    return Theme::font(14.5, QFont::Bold);
}
QFont subtitleFont() {
    return Theme::font(12);
}

}  // namespace

// The texts are read from content_, as the parameter has been moved from by then; content_ must
// therefore stay declared before title_ and subtitle_.
PreviewCard::PreviewCard(Content content, QWidget* parent)
    : RowButton(parent),
      content_(std::move(content)),
      title_(PeerText::safe(content_.title)),
      subtitle_(content_.subtitle ? PeerText::safe(*content_.subtitle) : QString()) {
    setAccessibleName(title_);
    if (content_.subtitle) {
        setAccessibleDescription(subtitle_);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag in the policy, layouts would not ask for heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PreviewCard::setPictures(QImage picture, QImage icon) {
    // Compared before the move below. Only an icon appearing or vanishing changes the title's room
    // and the line height; a new picture needs just a repaint.
    const bool iconChanged = icon.isNull() != content_.icon.isNull();
    content_.picture = std::move(picture);
    content_.icon = std::move(icon);
    if (iconChanged) {
        updateGeometry();
        updateToolTip();
    }
    update();
}

double PreviewCard::titleWidth(double width) const {
    // Two paddings, 4 on each side of the caption, and 26 for an icon with its gap: a card 220
    // wide leaves 192, or 166 with an icon.
    return std::max(0.0, width - 2 * padding - 8 - (content_.icon.isNull() ? 0 : 26));
}

void PreviewCard::resizeEvent(QResizeEvent* event) {
    RowButton::resizeEvent(event);
    updateToolTip();
}

// The whole title on hover where the card shows only part of it.
void PreviewCard::updateToolTip() {
    const bool cut = QFontMetricsF(titleFont()).horizontalAdvance(title_) > titleWidth(width());
    setToolTip(cut ? PeerText::toolTip(title_) : QString());
}

// At width 220 the well is 200 / 1.6 = 125 high. With a title line of 20 and no subtitle, the
// total is 20 + 125 + 8 + 22 = 175. Fractions round up so the caption isn't cut.
int PreviewCard::heightForWidth(int width) const {
    const double well = std::max(0.0, width - 2 * padding) / wellRatio;
    double caption = std::max(QFontMetricsF(titleFont()).height(), content_.icon.isNull() ? 0.0 : 20.0);
    if (content_.subtitle) {
        caption += 2 + QFontMetricsF(subtitleFont()).height();
    }
    caption += 2;  // below the caption
    return static_cast<int>(std::ceil(2 * padding + well + wellGap + caption));
}

QSize PreviewCard::sizeHint() const {
    return {220, heightForWidth(220)};
}

QSize PreviewCard::minimumSizeHint() const {
    return {80, heightForWidth(80)};
}

void PreviewCard::paintContent(QPainter& painter, const QRectF& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::fill());
    painter.drawRoundedRect(card, cardRadius, cardRadius);

    const QRectF inner = rect.adjusted(padding, padding, -padding, -padding);
    const QRectF well(inner.left(), inner.top(), inner.width(), inner.width() / wellRatio);
    QPainterPath wellPath;
    wellPath.addRoundedRect(well, wellRadius, wellRadius);
    painter.save();
    // A picture scaled to cover the well sticks out of it, so it is clipped to the rounded shape.
    // The restore below lifts the clip before the dashed edge and caption are drawn.
    painter.setClipPath(wellPath);
    if (!content_.dashed) {
        painter.fillPath(wellPath, Theme::glass());
    }
    if (!content_.picture.isNull()) {
        const QSizeF picture = content_.picture.size();
        // In a well of 200 × 125, a square picture becomes 125 × 125 with free space at the sides
        // when `tall`, otherwise 200 × 200 with 37.5 cropped at top and bottom.
        const QSizeF shown =
            picture.scaled(well.size(), content_.tall ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        const QRectF target(well.center().x() - shown.width() / 2, well.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        painter.drawImage(target, content_.picture);
    } else {
        const double side = Glyph::side(26);
        const QRectF glyph(well.center().x() - side / 2, well.center().y() - side / 2, side, side);
        Glyph::paint(painter, glyph, content_.symbol,
                     content_.dashed ? Theme::accent() : Theme::inkTertiary(), Glyph::Weight::light);
    }
    painter.restore();
    if (content_.dashed) {
        QPen dash(Theme::lineStrong(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dashes in pen widths.
        dash.setDashPattern({5 / 1.5, 4 / 1.5});
        dash.setMiterLimit(10);
        painter.setPen(dash);
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen, which keeps the dashes inside the well.
        painter.drawRoundedRect(well.adjusted(0.75, 0.75, -0.75, -0.75), wellRadius, wellRadius);
    }

    // The caption.
    double top = well.bottom() + wellGap;
    const double left = inner.left() + 4;
    const double width = inner.width() - 8;
    const QFontMetricsF titleMetrics(titleFont());
    const double lineHeight = std::max(titleMetrics.height(), content_.icon.isNull() ? 0.0 : 20.0);
    double textLeft = left;
    if (!content_.icon.isNull()) {
        painter.drawImage(QRectF(left, top + (lineHeight - 20) / 2, 20, 20), content_.icon);
        // The icon's 20 plus a gap of 6.
        textLeft += 26;
    }
    painter.setPen(Theme::ink());
    painter.setFont(titleFont());
    // Comes to the same value as titleWidth() for this card, so the tooltip appears when the title
    // is elided here.
    const double titleWidth = std::max(0.0, left + width - textLeft);
    painter.drawText(QRectF(textLeft, top, titleWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, titleWidth));
    top += lineHeight;
    if (content_.subtitle) {
        top += 2;
        const QFontMetricsF metrics(subtitleFont());
        painter.setPen(Theme::text(&Theme::inkTertiary));
        painter.setFont(subtitleFont());
        // The subtitle takes the full caption width and starts below the icon, not below the
        // title.
        painter.drawText(QRectF(left, top, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(subtitle_, Qt::ElideRight, width));
    }
}

}  // namespace Pravio
