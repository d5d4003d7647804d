/*
 * Paints a rounded panel and, where nothing composites, cuts the window to the same shape.
 * Painting asks composited() afresh, while the mask is recomputed only on show, resize and a
 * radius change. An override, when set, wins over the desktop's answer for both.
 */
#include "shared/ui/GlassBackground.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "shared/ui/Compositor.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

std::optional<bool>& compositorOverride() {
    static std::optional<bool> value;
    return value;
}

}  // namespace

GlassBackground::GlassBackground(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void GlassBackground::setRadius(double radius) {
    radius_ = radius;
    updateMask();
    update();
}

void GlassBackground::prepareWindow(QWidget& window) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
}

void GlassBackground::setCompositorOverride(std::optional<bool> composited) {
    compositorOverride() = composited;
}

bool GlassBackground::composited() {
    return compositorOverride() ? *compositorOverride() : compositorActive();
}

void GlassBackground::paintEvent(QPaintEvent*) {
    translucent_ = composited();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(rect());
    QColor fill = Theme::glass();
    if (!translucent_) {
        fill.setAlpha(255);
    }
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Qt::NoBrush);
    // The one-wide pen is centred on its path, so insetting by 0.5 keeps the whole edge inside the
    // box; the radius shrinks by the same 0.5 to stay concentric with the fill.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
}

void GlassBackground::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
}

void GlassBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateMask();
}

void GlassBackground::updateMask() {
    QWidget* top = window();
    if (top == nullptr || !isVisible()) {
        return;
    }
    // The mask belongs to the whole window, so a panel covering only part of it must not set one:
    // it would cut away its siblings.
    const bool fillsWindow = mapTo(top, QPoint(0, 0)) == QPoint(0, 0) && size() == top->size();
    if (!fillsWindow) {
        return;
    }
    if (composited()) {
        // Drops a mask left from a time without a compositor.
        top->clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    top->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

}  // namespace Pravio
