/*
 * Lays a dimmed layer with a centred card over its area, holding the permission rows and a "Later"
 * button. The button and a press outside the card both end in onClose; the sheet doesn't hide
 * itself, so whoever sets that callback decides what closing means. Presses on the card's own
 * surface stop at the card and so never count as outside.
 */
#include "app/PermissionSheet.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/PermissionRows.h"
#include "app/pages/MenuLook.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/DevicePhrases.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

class SheetCard : public QWidget {
public:
    explicit SheetCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::lineStrong(), 1));
        painter.setBrush(Theme::background());
        // The outline is 1 wide and centred on its path, so the half-unit inset keeps it whole
        // inside the widget instead of cutting off its outer half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    }
    // Clicks on the card stay on the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

PermissionSheet::PermissionSheet(QWidget* parent) : QWidget(parent) {
    setObjectName("permissionSheet");
    setAccessibleName("Permissions");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    card_ = new SheetCard(this);
    card_->setObjectName("permissionCard");
    card_->setFixedWidth(440);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new AppMark(44, card_));
    auto* title = MenuLook::label("Set up Pravio on " + DevicePhrases::deviceNoun(), 18, QFont::Bold, card_);
    title->setObjectName("permissionTitle");
    title->setWordWrap(true);
    heading->addWidget(title, 1);
    column->addLayout(heading);
    rows_ = new PermissionRows(card_);
    column->addWidget(rows_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    later_ = MenuLook::button("Later", false, false, "permissionLater", card_);
    QObject::connect(later_, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click, so the callback may be set after construction; with none set the
        // button does nothing.
        if (onClose) {
            onClose();
        }
    });
    buttons->addWidget(later_);
    column->addLayout(buttons);
    outer->addWidget(card_, 0, Qt::AlignCenter);
}

void PermissionSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(0.55 * 255)));
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
    // The card's shadow.
    const QRectF card = QRectF(card_->geometry()).translated(0, 10);
    // Six translucent layers, from 24 beyond the card (radius 46) down to 4 (radius 26). They
    // overlap, so the shade deepens towards the card: one layer at the rim, all six next to it,
    // about 29% black. The card is a child and paints over the middle.
    for (int i = 6; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 14));
        painter.drawRoundedRect(card.adjusted(-i * 4, -i * 4, i * 4, i * 4), 22 + i * 4, 22 + i * 4);
    }
}

void PermissionSheet::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Both the position and the card's geometry are in the sheet's coordinates, so they compare
    // without mapping.
    if (!card_->geometry().contains(event->position().toPoint()) && onClose) {
        onClose();
    }
}

}  // namespace Pravio
