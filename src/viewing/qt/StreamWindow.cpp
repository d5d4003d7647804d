/*
 * Holds one StreamView in a top-level window and carries the link's record of the stream two ways
 * on each refresh: down to the view as a caption, and out through onSize when the picture size
 * differs from the last one seen. The proportions given to setAspect() become window hints,
 * applied again on resize, move and show because Qt overwrites them.
 */
#include "viewing/qt/StreamWindow.h"

#include <QCloseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "viewing/HostLink.h"
#include "viewing/qt/StreamView.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/WindowAspect.h"

namespace Pravio {

StreamWindow::StreamWindow(std::weak_ptr<HostLink> link, std::uint16_t stream)
    : QWidget(nullptr, Qt::Window),
      link_(link),
      stream_(stream),
      view_(new StreamView(link, stream, true, this)) {
    setObjectName("streamWindow");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(minContentWidth, minContentHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    refresh();
}

StreamWindow::~StreamWindow() = default;

StreamGeometry::Size StreamWindow::streamSize() const {
    const auto link = link_.lock();
    if (!link) {
        return {};
    }
    const auto found = link->streams().find(stream_);
    // A record without a usable size, such as 0 by 720, counts as no size at all.
    if (found == link->streams().end() || found->second.width < 1 || found->second.height < 1) {
        return {};
    }
    return {std::min(static_cast<double>(found->second.width), StreamGeometry::maxSide),
            std::min(static_cast<double>(found->second.height), StreamGeometry::maxSide)};
}

void StreamWindow::refresh() {
    const auto link = link_.lock();
    const HostLink::StreamInfo* entry = nullptr;
    if (link) {
        if (const auto found = link->streams().find(stream_); found != link->streams().end()) {
            entry = &found->second;
        }
    }
    QString caption;
    if (!entry || entry->state == StreamInfo::State::ended) {
        caption = "This stream has ended";
    } else if (entry->state != StreamInfo::State::live) {
        caption = "Starting";
    }
    // One text over the picture: the caption goes into the view's card.
    view_->setCaption(caption);
    view_->refresh();

    const auto size = streamSize();
    // lastStreamSize_ is empty until the constructor's refresh has run, so that first size is only
    // remembered. It is stored before onSize runs, so a refresh from inside the handler does not
    // report the same change twice.
    if (lastStreamSize_ && *lastStreamSize_ != size && onSize) {
        lastStreamSize_ = size;
        onSize(this, size);
    }
    lastStreamSize_ = size;
}

void StreamWindow::setAspect(StreamGeometry::Size aspect) {
    aspect_ = aspect;
    applyHints();
}

void StreamWindow::applyHints() {
    // Without a native window there is nothing to put the hints on; showEvent applies the stored
    // aspect later.
    if (testAttribute(Qt::WA_WState_Created)) {
        applyAspectHints(*this, aspect_.width, aspect_.height, minimumWidth(), minimumHeight());
    }
}

void StreamWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A copy is called because the handler may clear onClosing, which would otherwise destroy the
    // function while it runs.
    if (auto closing = onClosing) {
        closing(this);
    }
}

void StreamWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Qt writes the size hints again with every geometry change.
    applyHints();
}

void StreamWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the native window writes the hints again, after this event.
    QTimer::singleShot(0, this, [this] { applyHints(); });
}

void StreamWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    applyHints();
}

void StreamWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

}  // namespace Pravio
