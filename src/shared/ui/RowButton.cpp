/*
 * A button base that paints a highlight and then the subclass's content, and changes scale with
 * keyboard focus. Focus events call animateTo, whose animation writes scale_ on each step and has
 * applyScale install, adjust or remove the graphics effect.
 */
#include "shared/ui/RowButton.h"

#include <QLayout>
#include <QPainter>
#include <QVariantAnimation>

#include "shared/ui/RowButtonStyle.h"
#include "shared/ui/ScaleEffect.h"
#include "shared/ui/Theme.h"

namespace Pravio {

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent), animation_(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A row takes the width its list gives it: its content elides rather than widen the list.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    animation_->setDuration(RowButtonStyle::focusAnimationMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scale_ = value.toDouble();
        applyScale();
    });
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

QSize RowButton::sizeHint() const {
    if (layout() != nullptr) {
        return layout()->sizeHint();
    }
    return {100, 36};
}

// Empty, so a row made of child widgets in a layout works without overriding it.
void RowButton::paintContent(QPainter&, const QRectF&) {}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(rect());
    // Painted first, so the content lies on top of it.
    RowButtonStyle::paintHighlight(painter, box, hasFocus(), isDown());
    paintContent(painter, box);
}

void RowButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    animateTo(RowButtonStyle::focusedScale);
}

void RowButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    animateTo(1.0);
}

// The effect is there only while the row is grown: drawing through it costs a pixmap per paint.
void RowButton::applyScale() {
    auto* effect = qobject_cast<ScaleEffect*>(graphicsEffect());
    // The animation back to rest ends at 1.0; values in between keep the effect.
    if (scale_ == 1.0) {
        if (effect != nullptr) {
            // Qt deletes the installed effect here, so `effect` must not be used afterwards.
            setGraphicsEffect(nullptr);
        }
        update();
        return;
    }
    if (effect == nullptr) {
        effect = new ScaleEffect;
        // The widget takes ownership of the effect.
        setGraphicsEffect(effect);
    }
    effect->setScale(scale_);
}

void RowButton::animateTo(double scale) {
    animation_->stop();
    // Starting from the present scale avoids a jump when focus changes midway: a row at 1.01
    // shrinks from 1.01.
    animation_->setStartValue(scale_);
    animation_->setEndValue(scale);
    animation_->start();
}

}  // namespace Pravio
