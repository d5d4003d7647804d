/*
 * Paints a fixed picture in three equal parts: a tile with its label in the middle of each outer
 * third and an arrow between them. Labels and symbols are set once in the constructor, and each
 * paint derives the positions from the current width. At the minimum width of 300 the centres lie
 * at 50, 150 and 250.
 */
#include "app/pages/DeviceArrowView.h"

#include <QFontMetricsF>
#include <QPainter>

#include "shared/ui/Glyph.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/Theme.h"

namespace Pravio {

DeviceArrowView::DeviceArrowView(std::string fromSymbol, const QString& fromLabel, std::string toSymbol,
                                 const QString& toLabel, QWidget* parent)
    : QWidget(parent),
      fromSymbol_(std::move(fromSymbol)),
      fromLabel_(PeerText::safe(fromLabel)),
      toSymbol_(std::move(toSymbol)),
      toLabel_(toLabel) {
    setObjectName("deviceArrow");
    // Uses the stored label, already passed through PeerText::safe, so that the spoken name and
    // the painted one agree.
    setAccessibleName(fromLabel_ + " to " + toLabel_);
    setMinimumSize(sizeHint());
}

void DeviceArrowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double tile = 56;
    const double third = width() / 3.0;
    const QFont font = Theme::font(11.5, QFont::Medium);
    const QFontMetricsF metrics(font);
    const auto side = [&](double centre, const std::string& symbol, const QString& label) {
        const QRectF box(centre - tile / 2, 4, tile, tile);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft());
        painter.drawRoundedRect(box, tile * 0.27, tile * 0.27);
        const double glyph = Glyph::side(tile * 0.46);
        Glyph::paint(painter,
                     QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph), symbol,
                     Theme::accent(), Glyph::Weight::semibold);
        painter.setPen(Theme::inkSecondary());
        painter.setFont(font);
        // The label may use its whole third, less two pixels on each side, so that long names are
        // elided before they meet the arrow's part.
        painter.drawText(QRectF(centre - third / 2, box.bottom() + 6, third, metrics.height()),
                         Qt::AlignCenter, metrics.elidedText(label, Qt::ElideRight, third - 4));
    };
    side(third / 2, fromSymbol_, fromLabel_);
    side(width() - third / 2, toSymbol_, toLabel_);
    const double glyph = Glyph::side(18);
    // 4 + 56 / 2 = 32 is the middle of the tiles, so the arrow lines up with them rather than with
    // the whole widget.
    Glyph::paint(painter, QRectF(width() / 2.0 - glyph / 2, 4 + tile / 2 - glyph / 2, glyph, glyph),
                 "arrow.right", Theme::inkTertiary(), Glyph::Weight::semibold);
}

}  // namespace Pravio
