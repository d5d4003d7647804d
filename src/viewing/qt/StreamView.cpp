#include "viewing/qt/StreamView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "shared/ui/OndoButton.h"
#include "viewing/HostLink.h"
#include "viewing/qt/StreamOverlay.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

constexpr int margin = 8;
constexpr int buttonGap = 8;
// How long a failed attempt to connect again still shows as the attempt: a host that refuses at
// once would otherwise leave the card as it was, as if the press had done nothing.
constexpr int tryingShownMs = 1200;

}  // namespace

StreamView::StreamView(std::weak_ptr<HostLink> link, std::uint16_t stream, bool directInput, QWidget* parent)
    : QWidget(parent),
      link_(std::move(link)),
      stream_(stream),
      directInput_(directInput),
      overlay_(new StreamOverlay(this)),
      connectAgain_(
          new OndoButton("Connect Again", OndoButtonStyle{.primary = true, .compact = false}, this)),
      tryingShown_(new QTimer(this)) {
    setObjectName("streamView");
    setAttribute(Qt::WA_OpaquePaintEvent);
    connectAgain_->setObjectName("connectAgain");
    connectAgain_->setAccessibleName("Connect Again");
    connectAgain_->hide();
    overlay_->hide();
    tryingShown_->setSingleShot(true);
    tryingShown_->setInterval(tryingShownMs);
    QObject::connect(tryingShown_, &QTimer::timeout, this, [this] {
        trying_ = false;
        refresh();
    });
    QObject::connect(connectAgain_, &QAbstractButton::clicked, this, [this] {
        auto link = link_.lock();
        if (!link) {
            return;
        }
        if (link->phase() == HostLink::Phase::closed) {
            trying_ = true;
            link->reconnect();
        } else {
            link->restartStream(stream_);
        }
        refresh();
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
    if (!link || link->phase() == HostLink::Phase::connected) {
        trying_ = false;
        tryingShown_->stop();
    } else if (closed && trying_ && !tryingShown_->isActive()) {
        // The attempt failed: it stays on the screen a moment longer, then the failure shows.
        tryingShown_->start();
    }
    std::optional<StreamOverlay::Content> content;
    if (entry && (entry->state != StreamInfo::State::live || link->phase() != HostLink::Phase::connected)) {
        // A press of "Connect Again" shows as the attempt it starts, even one refused at once.
        const bool attempt = closed && trying_;
        const std::string state = attempt ? "reconnecting" : closed ? "ended" : stateWord(entry->state);
        const std::optional<std::string> reason =
            closed && !link->status().empty() ? std::optional(link->status()) : entry->reason;
        content = StreamOverlay::contentFor(state, reason, link->name(), entry->reason == "asleep");
        const StreamOverlay::Line heading{caption_.toStdString(), 13, true, false};
        if (!caption_.isEmpty() && state == "ended") {
            content->lines.insert(content->lines.begin(), heading);
        } else if (!caption_.isEmpty() && content->lines.empty()) {
            content->lines.push_back(heading);
        }
        // A host that ended its streams as it quit and has welcomed the link again can stream
        // them again; the person asks for it here as after a lost link.
        const bool restartable = link->canRestartStream(stream_);
        connectAgain_->setVisible((closed && !attempt) || restartable);
    } else {
        if (!entry && !caption_.isEmpty()) {
            content.emplace();
            content->lines.push_back({caption_.toStdString(), 13, true, false});
        }
        connectAgain_->setVisible(false);
    }
    if (content) {
        overlay_->show(*content);
    }
    overlay_->setVisible(content.has_value());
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
    // The card and the button below it share the view: both stay inside it at every size the
    // window allows, the button under the card, 80 points below the centre where there is room.
    const bool button = connectAgain_->isVisible();
    const QSize wanted = connectAgain_->sizeHint();
    const QSize buttonSize(std::min(wanted.width(), width() - 2 * margin), wanted.height());
    int cardTop = 0;
    int cardHeight = 0;
    if (overlay_->isVisible()) {
        const QSize room(width() - 2 * margin,
                         height() - 2 * margin - (button ? buttonSize.height() + buttonGap : 0));
        const QSize card = overlay_->fit(room);
        cardHeight = card.height();
        cardTop = (height() - cardHeight) / 2;
        overlay_->move((width() - card.width()) / 2, cardTop);
        overlay_->raise();
    }
    if (button) {
        const int below = cardHeight > 0 ? cardTop + cardHeight + buttonGap : 0;
        const int top = std::min(std::max(height() / 2 + 80 - buttonSize.height() / 2, below),
                                 height() - margin - buttonSize.height());
        if (cardHeight > 0 && top < below) {
            cardTop = std::max(margin, top - buttonGap - cardHeight);
            overlay_->move(overlay_->x(), cardTop);
        }
        connectAgain_->setGeometry((width() - buttonSize.width()) / 2, top, buttonSize.width(),
                                   buttonSize.height());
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
