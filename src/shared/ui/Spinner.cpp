/*
 * Turns an arc by a timer that runs between showEvent and hideEvent; each tick moves the angle,
 * and paintEvent draws from it.
 */
#include "shared/ui/Spinner.h"

#include <QPainter>
#include <QTimer>

#include "shared/ui/Theme.h"

namespace Pravio {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
    setFixedSize(side, side);
    setObjectName("spinner");
    setAccessibleName("Busy");
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms make a full turn in 600 ms; the modulo keeps the angle from 0 to
        // 330.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(1.5, side_ / 8.0);
    QPen stroke(ink_.isValid() ? ink_ : Theme::inkSecondary(), pen, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus turns the
    // arc clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void Spinner::setInk(QColor ink) {
    ink_ = ink;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    // Frozen, as the program's other animations, so that screenshots of a busy window repeat.
    if (qEnvironmentVariable("PRAVIO_FREEZE_ANIMATION") != QLatin1String("1")) {
        timer_->start();
    }
}

void Spinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

}  // namespace Pravio
