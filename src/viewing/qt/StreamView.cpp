#include "viewing/qt/StreamView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

#include "shared/ui/OndoButton.h"
#include "viewing/HostLink.h"
#include "viewing/qt/StreamOverlay.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {

StreamView::StreamView(std::weak_ptr<HostLink> link, std::uint16_t stream, bool directInput, QWidget* parent)
    : QWidget(parent),
      link_(std::move(link)),
      stream_(stream),
      directInput_(directInput),
      overlay_(new StreamOverlay(this)),
      connectAgain_(
          new OndoButton("Connect Again", OndoButtonStyle{.primary = true, .compact = false}, this)) {
    setObjectName("streamView");
    setAttribute(Qt::WA_OpaquePaintEvent);
    connectAgain_->setObjectName("connectAgain");
    connectAgain_->setAccessibleName("Connect Again");
    connectAgain_->hide();
    overlay_->hide();
    QObject::connect(connectAgain_, &QAbstractButton::clicked, this, [this] {
        if (auto link = link_.lock()) {
            link->reconnect();
        }
    });
    refresh();
}

StreamView::~StreamView() = default;

void StreamView::refresh() {
    const auto link = link_.lock();
    // The surface: the one the link keeps for the stream, if it is a video surface.
    std::shared_ptr<VideoSurface> surface;
    if (link) {
        surface = std::dynamic_pointer_cast<VideoSurface>(link->surface(stream_));
    }
    if (!surface_ || surface_->surface() != surface) {
        // A refresh may come from inside the old widget's own event handling.
        if (surface_) {
            surface_->onInput = nullptr;
            surface_->hide();
            surface_->deleteLater();
        }
        surface_ = nullptr;
        if (surface) {
            surface_ = new SurfaceWidget(surface, this);
            surface_->lower();
            surface_->show();
            if (isActiveWindow()) {
                surface_->setFocus();
            }
        }
    }
    attachInput();

    const HostLink::StreamInfo* entry = nullptr;
    if (link) {
        if (const auto found = link->streams().find(stream_); found != link->streams().end()) {
            entry = &found->second;
        }
    }
    const bool closed = link && link->phase() == HostLink::Phase::closed;
    if (entry && (entry->state != StreamInfo::State::live || link->phase() != HostLink::Phase::connected)) {
        const std::string state = closed ? "ended" : stateWord(entry->state);
        const std::optional<std::string> reason =
            closed && !link->status().empty() ? std::optional(link->status()) : entry->reason;
        overlay_->show(StreamOverlay::contentFor(state, reason, link->name(), entry->reason == "asleep"));
        overlay_->setVisible(true);
        connectAgain_->setVisible(closed);
    } else {
        overlay_->setVisible(false);
        connectAgain_->setVisible(false);
    }
    layOut();
    if (surface_) {
        // Pictures go to the screen past the toolkit only while nothing lies over them.
        surface_->followScreen();
    }
}

void StreamView::attachInput() {
    if (!surface_) {
        return;
    }
    const auto link = link_.lock();
    bool allowed = false;
    if (link) {
        const auto found = link->streams().find(stream_);
        allowed = found != link->streams().end() && found->second.input && directInput_;
    }
    if (allowed) {
        surface_->onInput = [weak = link_, stream = stream_, this](const Input& input) {
            if (auto target = weak.lock()) {
                target->sendInput(input, stream);
            }
            if (onDirect) {
                onDirect(input);
            }
        };
    } else {
        surface_->onInput = nullptr;
    }
}

void StreamView::layOut() {
    if (surface_) {
        surface_->setGeometry(rect());
    }
    if (overlay_->isVisible()) {
        // Wrapped lines take the height they need at the width the view leaves them.
        const QSize hint = overlay_->sizeHint();
        const int cardWidth = std::min(hint.width(), width());
        const int cardHeight = std::min(
            overlay_->hasHeightForWidth() ? overlay_->heightForWidth(cardWidth) : hint.height(), height());
        overlay_->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
        overlay_->raise();
    }
    if (connectAgain_->isVisible()) {
        const QSize size = connectAgain_->sizeHint();
        connectAgain_->setGeometry((width() - size.width()) / 2, height() / 2 + 80 - size.height() / 2,
                                   size.width(), size.height());
        connectAgain_->raise();
    }
}

void StreamView::tellViewport() {
    const auto link = link_.lock();
    if (!link) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    link->setViewport(stream_, width(), height(), screen ? screen->devicePixelRatio() : 2.0);
}

void StreamView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
    if (shown_ && event->oldSize() != event->size()) {
        tellViewport();
    }
}

void StreamView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        tellViewport();
    }
}

void StreamView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

}  // namespace Pravio
