/*
 * Paints a section title itself instead of leaving it to QLabel. The title stays as written in the
 * label text and the accessible name, while measuring and painting both use shownText and
 * headerFont, so the size hint fits what is drawn.
 */
#include "shared/ui/SectionHeader.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "shared/ui/Theme.h"

namespace Pravio {
namespace {
constexpr double sidePadding = 4;
}

SectionHeader::SectionHeader(const QString& title, QWidget* parent) : QLabel(parent), title_(title) {
    setTextFormat(Qt::PlainText);
    setText(title);
    setAccessibleName(title);
    // The pen colour is read in paintEvent, so a repaint is enough to follow the appearance.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void SectionHeader::setTitle(const QString& title) {
    title_ = title;
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QFont SectionHeader::headerFont() {
    QFont font = Theme::font(10.5, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize SectionHeader::sizeHint() const {
    const QFontMetricsF metrics(headerFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(shownText()) + 2 * sidePadding)),
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize SectionHeader::minimumSizeHint() const {
    // The width may shrink to the two paddings, 8 in total; the painted text then elides instead
    // of holding the layout wide.
    return {static_cast<int>(2 * sidePadding), sizeHint().height()};
}

void SectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(headerFont());
    painter.setPen(Theme::text(&Theme::inkTertiary));
    const QRectF box = QRectF(rect()).adjusted(sidePadding, 0, -sidePadding, 0);
    const QFontMetricsF metrics(headerFont());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(shownText(), Qt::ElideRight, box.width()));
}

}  // namespace Pravio
