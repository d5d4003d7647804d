/*
 * Lays out a title and a switch in a card and paints the rest by hand: background, border and an
 * icon in the space the layout leaves free on the left. The switch holds the on/off state;
 * painting and the symbol read it back through isOn(), so there is no second flag to keep in step.
 * Both setOn() and the switch's toggled signal therefore ask for a repaint.
 */
#include "app/pages/BigMirrorToggle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include "app/pages/MenuLook.h"
#include "shared/ui/SwitchButton.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr int iconSide = 46;
constexpr int padding = 14;

}  // namespace

BigMirrorToggle::BigMirrorToggle(const QString& title, bool compact, QWidget* parent) : QWidget(parent) {
    setObjectName("bigMirrorToggle");
    auto* row = new QHBoxLayout(this);
    // The left margin, 14 + 46 + 14 = 74, keeps the title clear of the icon, which paintEvent()
    // draws without the layout knowing of it.
    row->setContentsMargins(padding + iconSide + 14, padding, padding, padding);
    row->setSpacing(14);
    title_ = MenuLook::label(title, compact ? 15 : 17, QFont::Bold, this);
    title_->setObjectName("mirrorToggleTitle");
    title_->setMinimumHeight(iconSide);
    row->addWidget(title_, 1);
    switch_ = new SwitchButton(title, false, this);
    switch_->setObjectName("mirrorToggle");
    row->addWidget(switch_);
    QObject::connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        update();
        if (onToggled) {
            onToggled(on);
        }
    });
}

void BigMirrorToggle::setOn(bool on) {
    switch_->setState(on);
    update();
}

bool BigMirrorToggle::isOn() const {
    return switch_->isChecked();
}

std::string BigMirrorToggle::symbol() const {
    return isOn() ? "dot.radiowaves.left.and.right" : "rectangle.on.rectangle";
}

void BigMirrorToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isOn();
    painter.setPen(QPen(on ? Theme::withAlpha(Theme::accent(), 0.5) : Theme::line(), 1));
    painter.setBrush(Theme::fill());
    // Half a pixel inwards on each side, the one-pixel border falls inside the widget instead of
    // being cut at its edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    const QRectF icon(padding, (height() - iconSide) / 2.0, iconSide, iconSide);
    if (on) {
        QLinearGradient gradient(icon.topLeft(), icon.bottomLeft());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::accentDeep());
        painter.setBrush(gradient);
    } else {
        painter.setBrush(Theme::accentSoft());
    }
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(icon, 13, 13);
    const double symbol = 20 * 1.15;
    MenuLook::paintSymbol(
        painter, QRectF(icon.center().x() - symbol / 2, icon.center().y() - symbol / 2, symbol, symbol),
        this->symbol(), on ? QColor(Qt::white) : Theme::accent());
}

}  // namespace Pravio
