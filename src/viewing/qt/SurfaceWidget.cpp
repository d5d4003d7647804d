#include "viewing/qt/SurfaceWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "viewing/qt/KeyRepeat.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {

SurfaceWidget::SurfaceWidget(std::shared_ptr<VideoSurface> surface, QWidget* parent)
    : QWidget(parent), surface_(std::move(surface)) {
    setObjectName("videoSurface");
    setAccessibleName("Remote screen");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    surface_->setListener(this, [this] { update(); });
    useDetectableAutoRepeat();
    updateTarget();
}

SurfaceWidget::~SurfaceWidget() {
    surface_->clearListener(this);
}

InputMapping::Rect SurfaceWidget::videoRect() const {
    const auto [width, height] = surface_->pictureSize();
    return InputMapping::videoRect(this->width(), this->height(), width, height);
}

void SurfaceWidget::updateTarget() {
    const double ratio = devicePixelRatioF();
    surface_->setTargetSize(static_cast<int>(width() * ratio + 0.5),
                            static_cast<int>(height() * ratio + 0.5));
}

void SurfaceWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage image = surface_->picture();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The picture was scaled for the size the widget had then; a resize since is bridged here.
    const auto fit = InputMapping::videoRect(width(), height(), image.width(), image.height());
    const QRectF target(fit.x, fit.y, fit.width, fit.height);
    // Black only beside the picture: the bars.
    QRegion bars(rect());
    bars -= target.toAlignedRect().adjusted(1, 1, -1, -1);
    for (const QRect& bar : bars) {
        painter.fillRect(bar, Qt::black);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != QSizeF(image.size()));
    painter.drawImage(target, image);
}

void SurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTarget();
}

void SurfaceWidget::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while the stream's window is the active one.
    if (isActiveWindow()) {
        // The pointer moved over the active window: the next click is the person's, not the one
        // that made the window active.
        activationClick_ = false;
    }
    if (onInput && isActiveWindow()) {
        onInput(
            InputMapping::pointerInput(videoRect(), "move", event->position().x(), event->position().y()));
    }
}

void SurfaceWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const auto button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : -1;
    // The window manager hands the click that activates a window on to it: that click only
    // activates, it is not sent (nor is its release).
    if (activationClick_ || !isActiveWindow()) {
        activationClick_ = false;
        swallowed_ |= event->button();
        return;
    }
    if (onInput && button >= 0) {
        onInput(InputMapping::pointerInput(videoRect(), "down", event->position().x(), event->position().y(),
                                           button));
    }
}

void SurfaceWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (swallowed_.testFlag(event->button())) {
        swallowed_ &= ~event->button();
        return;
    }
    const auto button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : -1;
    if (onInput && button >= 0) {
        onInput(InputMapping::pointerInput(videoRect(), "up", event->position().x(), event->position().y(),
                                           button));
    }
}

void SurfaceWidget::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!onInput) {
        return;
    }
    const bool precise = !event->pixelDelta().isNull();
    const QPoint delta = precise ? event->pixelDelta() : event->angleDelta();
    auto phase = InputMapping::ScrollPhase::none;
    switch (event->phase()) {
        case Qt::ScrollBegin:
            phase = InputMapping::ScrollPhase::began;
            break;
        case Qt::ScrollUpdate:
            phase = InputMapping::ScrollPhase::changed;
            break;
        case Qt::ScrollEnd:
            phase = InputMapping::ScrollPhase::ended;
            break;
        case Qt::ScrollMomentum:
            phase = InputMapping::ScrollPhase::momentum;
            break;
        case Qt::NoScrollPhase:
            break;
    }
    onInput(InputMapping::scrollInput(videoRect(), event->position().x(), event->position().y(), delta.x(),
                                      delta.y(), precise, phase));
}

void SurfaceWidget::keyPressEvent(QKeyEvent* event) {
    sendKey(event, true);
}

void SurfaceWidget::keyReleaseEvent(QKeyEvent* event) {
    sendKey(event, false);
}

void SurfaceWidget::sendKey(QKeyEvent* event, bool pressed) {
    // Key events end here whether or not they travel.
    event->accept();
    if (!onInput) {
        return;
    }
    if (auto input = InputMapping::keyInput(event->nativeScanCode(), event->nativeModifiers(), pressed,
                                            event->isAutoRepeat())) {
        onInput(*input);
    }
}

bool SurfaceWidget::event(QEvent* event) {
    // Shortcuts of this program must not take the keys meant for the remote computer.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        activationClick_ = true;
    }
    return QWidget::event(event);
}

bool SurfaceWidget::focusNextPrevChild(bool) {
    // Tab and Backtab go to the remote computer, not to the next widget.
    return false;
}

}  // namespace Pravio
