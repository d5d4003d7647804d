/*
 * Draws a capsule switch on top of a checkable QAbstractButton, which does the toggling and sends
 * the signals; setState shows a state from code with those signals blocked. paintEvent derives the
 * look from the checked, enabled and focus states.
 */
#include "shared/ui/SwitchButton.h"

#include <QPainter>
#include <QSignalBlocker>

#include "shared/ui/Theme.h"

namespace Pravio {

SwitchButton::SwitchButton(const QString& accessibleName, bool mini, QWidget* parent)
    : QAbstractButton(parent), mini_(mini) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::setState(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

QSize SwitchButton::sizeHint() const {
    return mini_ ? QSize(28, 16) : QSize(40, 24);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    QColor trackColor = isChecked() ? Theme::accent() : Theme::lineStrong();
    if (!isEnabled()) {
        trackColor = Theme::withAlpha(trackColor, 0.45);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    // The knob keeps 2 px from the track's edge. At 40 by 24 the track is 39 by 23 starting at
    // 0.5, the knob is 19 wide, and x is 2.5 when off and 18.5 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, radius, radius);
    }
}

}  // namespace Pravio
