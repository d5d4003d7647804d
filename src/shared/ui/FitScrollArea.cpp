/*
 * Keeps a scroll area as high as its content up to a cap, beyond which it scrolls. refit measures
 * the content at the current width and fixes the height; new content, caps, rules, room or width,
 * and layout requests seen by the event filter, all lead to it.
 */
#include "shared/ui/FitScrollArea.h"

#include <QEvent>
#include <QResizeEvent>
#include <algorithm>

#include "shared/ui/ScreenArea.h"

namespace Pravio {

FitScrollArea::FitScrollArea(QWidget* parent)
    : QScrollArea(parent), free_(ScreenArea::visibleHeightUnderMouse()) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A content widget that grows asks its parent, the viewport, which has no layout to tell.
    viewport()->installEventFilter(this);
    refit();
}

void FitScrollArea::setContent(QWidget* content) {
    if (QWidget* old = widget()) {
        old->removeEventFilter(this);
    }
    setWidget(content);
    if (content) {
        content->installEventFilter(this);
    }
    refit();
}

void FitScrollArea::setHeightCap(int cap) {
    // Measures again also under the same cap: the caller has usually just changed the content.
    cap_ = std::max(0, cap);
    refit();
}

void FitScrollArea::setHeightCapRule(std::function<double(double freeHeight)> rule) {
    rule_ = std::move(rule);
    refit();
}

void FitScrollArea::setRoom(double freeHeight, int limit) {
    free_ = freeHeight;
    limit_ = std::max(0, limit);
    refit();
}

int FitScrollArea::capFor(double freeHeight) const {
    // A rule takes precedence over the fixed cap; its result loses its fraction and is held at
    // zero or more.
    return rule_ ? std::max(0, static_cast<int>(rule_(freeHeight))) : cap_;
}

int FitScrollArea::wantedHeight(double freeHeight) const {
    return std::min(contentHeight(width()), capFor(freeHeight)) + 2 * frameWidth();
}

int FitScrollArea::contentHeight(int width) const {
    const QWidget* content = widget();
    // isHidden, unlike a test of isVisible, does not count content as gone merely because its
    // window is not on screen yet.
    if (!content || content->isHidden()) {
        return 0;
    }
    const int inner = std::max(0, width - 2 * frameWidth());
    const int height = content->hasHeightForWidth() ? content->heightForWidth(inner) : -1;
    // Content without a height for its width leaves -1 here and falls back to its size hint.
    return std::max(height >= 0 ? height : content->sizeHint().height(), content->minimumSizeHint().height());
}

void FitScrollArea::refit() {
    const int height = std::min(contentHeight(width()), heightCap()) + 2 * frameWidth();
    // A new height can set off further layout events that come back here; acting only on a real
    // difference ends that circle.
    if (height != minimumHeight() || height != maximumHeight()) {
        setFixedHeight(height);
    }
}

void FitScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Wrapped text in the content is taller on a narrower area.
    if (event->size().width() != event->oldSize().width()) {
        refit();
    }
}

bool FitScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == widget() || watched == viewport()) && event->type() == QEvent::LayoutRequest) {
        // The base class handles the request first, so that refit measures what it leaves behind.
        const bool handled = QScrollArea::eventFilter(watched, event);
        refit();
        return handled;
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace Pravio
