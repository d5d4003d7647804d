/*
 * Grows a widget's picture about its centre: setScale announces the new bounds, boundingRectFor
 * computes them, and draw paints a scaled pixmap of the source.
 */
#include "shared/ui/ScaleEffect.h"

#include <QPainter>

namespace Pravio {

ScaleEffect::ScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}

void ScaleEffect::setScale(double scale) {
    if (scale == scale_) {
        return;
    }
    scale_ = scale;
    updateBoundingRect();
    update();
}

QRectF ScaleEffect::boundingRectFor(const QRectF& rect) const {
    if (scale_ == 1.0) {
        return rect;
    }
    const QPointF centre = rect.center();
    // At 1.03 a rectangle 200 wide from x 0 becomes 206 wide from x -3, so both sides grow alike.
    return QRectF(centre.x() - rect.width() * scale_ / 2, centre.y() - rect.height() * scale_ / 2,
                  rect.width() * scale_, rect.height() * scale_);
}

void ScaleEffect::draw(QPainter* painter) {
    if (scale_ == 1.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap =
        sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF centre = source.center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // These take effect from the last to the first: the centre moves to the origin, is scaled
    // there and moves back, so it stays put.
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

}  // namespace Pravio
