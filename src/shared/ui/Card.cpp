/*
 * Paints a rounded panel behind the widgets stacked in its vertical layout. The theme's colours
 * are read at each paint, so a change of appearance needs only a repaint.
 */
#include "shared/ui/Card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "shared/ui/Theme.h"

namespace Pravio {

Card::Card(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

void Card::addWidget(QWidget* widget) {
    // The alignment keeps a widget at its preferred width; without it the layout would stretch it
    // across the card.
    layout_->addWidget(widget, 0, Qt::AlignLeft);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::fill());
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}

}  // namespace Pravio
