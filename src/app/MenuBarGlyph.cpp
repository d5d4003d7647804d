/*
 * Paints a two-screen glyph from four fixed rounded rectangles, directly or into a square image.
 * The order of the fills makes the picture: the gap erases part of the back screen before the
 * front screen is laid into it, and the cut-out then erases part of the front screen. The image
 * starts transparent, is scaled and centred, and then goes through the same drawing.
 */
#include "app/MenuBarGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace Pravio {
namespace {

// The design's rectangles in the box's points with y growing upwards (its lower-left origin).
struct Shape {
    double x, y, width, height, radius;
};
constexpr Shape backScreen{4.68, 5.58, 12.0, 8.16, 1.08};
// The front screen grown by 0.72 on every side, so the two change together: 12.0 + 2 x 0.72 =
// 13.44 wide.
constexpr Shape frontGap{0.60, 0.54, 13.44, 9.60, 1.44};
constexpr Shape frontScreen{1.32, 1.26, 12.0, 8.16, 1.08};
constexpr Shape cutOut{2.76, 2.70, 4.8, 3.6, 0.48};

void fill(QPainter& painter, const Shape& shape, const QColor& colour, QPainter::CompositionMode mode) {
    QPainterPath path;
    // Flipped into Qt's downward y.
    path.addRoundedRect(
        QRectF(shape.x, MenuBarGlyph::height - shape.y - shape.height, shape.width, shape.height),
        shape.radius, shape.radius);
    painter.setCompositionMode(mode);
    painter.fillPath(path, colour);
}

}  // namespace

void MenuBarGlyph::draw(QPainter& painter, bool active, QColor colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor back = colour;
    // Multiplies the caller's own alpha: a colour at 0.8 gives an inactive back screen at 0.44.
    back.setAlphaF(colour.alphaF() * (active ? 1.0 : 0.55));
    fill(painter, backScreen, back, QPainter::CompositionMode_SourceOver);
    fill(painter, frontGap, Qt::transparent, QPainter::CompositionMode_Clear);
    fill(painter, frontScreen, colour, QPainter::CompositionMode_SourceOver);
    fill(painter, cutOut, Qt::transparent, QPainter::CompositionMode_Clear);
    painter.restore();
}

QImage MenuBarGlyph::image(bool active, QColor colour, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const double scale = size / 22.0;
    painter.scale(scale, scale);
    // Counted in units of the 22-unit square, as the scale is already set: 2 and 3.5, which at
    // size 44 are 4 and 7 pixels.
    painter.translate((22 - width) / 2, (22 - height) / 2);
    draw(painter, active, colour);
    return image;
}

}  // namespace Pravio
