/*
 * Shows one glyph centred in a widget, repainting when the symbol, the colour source or the theme
 * changes. The size hint depends on the point size alone, so a new symbol needs no new layout.
 */
#include "shared/ui/GlyphView.h"

#include <QPainter>
#include <cmath>

#include "shared/ui/Theme.h"

namespace Pravio {

GlyphView::GlyphView(std::string symbol, double points, std::function<QColor()> color, Glyph::Weight weight,
                     QWidget* parent)
    : QWidget(parent),
      symbol_(std::move(symbol)),
      points_(points),
      color_(std::move(color)),
      weight_(weight) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void GlyphView::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void GlyphView::setColor(std::function<QColor()> color) {
    color_ = std::move(color);
    update();
}

// Rounded up so that the glyph isn't clipped: 13 points give 16.25, hence 17.
QSize GlyphView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(Glyph::side(points_)));
    return {side, side};
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double side = Glyph::side(points_);
    const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
    // An empty colour function falls back to the theme's ink.
    Glyph::paint(painter, box, symbol_, color_ ? color_() : Theme::ink(), weight_);
}

}  // namespace Pravio
