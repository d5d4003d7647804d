#include "viewing/qt/SurfaceWidget.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "shared/base/StageLog.h"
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
    surface_->setListener(this, [this] {
        followScreen();
        if (!surface_->pictureOnScreen()) {
            update();
        }
    });
    // Only on X are pictures put from shared memory; elsewhere (the offscreen platform of the
    // widget tests among them) the toolkit paints every one.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        surface_->setPresenter(XShmPresenter::connect());
    }
    useDetectableAutoRepeat();
    updateTarget();
}

SurfaceWidget::~SurfaceWidget() {
    surface_->setScreenTarget(std::nullopt);
    surface_->clearListener(this);
}

bool SurfaceWidget::covered() const {
    const QWidget* top = window();
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    // Children stack in their order, later ones above: what follows this widget (or the ancestor
    // it lies in) and overlaps it covers it.
    for (const QWidget* inside = this; inside != top && inside->parentWidget();
         inside = inside->parentWidget()) {
        bool above = false;
        for (const QObject* child : inside->parentWidget()->children()) {
            if (child == inside) {
                above = true;
                continue;
            }
            const auto* sibling = qobject_cast<const QWidget*>(child);
            if (above && sibling && !sibling->isWindow() && sibling->isVisible() &&
                QRect(sibling->mapTo(top, QPoint(0, 0)), sibling->size()).intersects(area)) {
                return true;
            }
        }
    }
    return false;
}

void SurfaceWidget::followScreen() {
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    if (!isVisible() || !handle || !handle->isExposed() || covered()) {
        surface_->setScreenTarget(std::nullopt);
        return;
    }
    const double ratio = devicePixelRatioF();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    surface_->setScreenTarget(VideoSurface::ScreenTarget{static_cast<std::uint32_t>(top->winId()),
                                                         static_cast<int>(origin.x() * ratio + 0.5),
                                                         static_cast<int>(origin.y() * ratio + 0.5)});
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
    const auto started = StageLog::Clock::now();
    paintPicture();
    StageLog::record("paint", started, StageLog::Clock::now());
    followScreen();
    if (surface_->pictureOnScreen()) {
        // The toolkit's flush of this paint may land after a newer picture the decode thread put:
        // once it is out, the newest goes up again.
        QTimer::singleShot(0, this, [this] { surface_->showAgain(); });
    }
}

void SurfaceWidget::paintPicture() {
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
    followScreen();
}

void SurfaceWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    followScreen();
}

void SurfaceWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followScreen();
}

void SurfaceWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    surface_->setScreenTarget(std::nullopt);
}

void SurfaceWidget::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while the stream's window is the active one.
    if (isActiveWindow()) {
        // The pointer moved over the active window: the next click is the person's, not the one
        // that made the window active.
        activationClick_ = false;
    }
    if (onInput && isActiveWindow()) {
        onInput(InputMapping::pointerInput(videoRect(), InputKind::move, event->position().x(),
                                           event->position().y()));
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
        onInput(InputMapping::pointerInput(videoRect(), InputKind::down, event->position().x(),
                                           event->position().y(), button));
    }
}

void SurfaceWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (swallowed_.testFlag(event->button())) {
        swallowed_ &= ~event->button();
        return;
    }
    const auto button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : -1;
    if (onInput && button >= 0) {
        onInput(InputMapping::pointerInput(videoRect(), InputKind::up, event->position().x(),
                                           event->position().y(), button));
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
