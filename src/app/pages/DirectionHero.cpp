/*
 * Frames a device arrow with a rounded card and passes it the content. Margins and arrow size
 * follow the compact flag together, so the card's height changes with each setContent().
 */
#include "app/pages/DirectionHero.h"

#include <QPainter>
#include <QVBoxLayout>

#include "shared/ui/Theme.h"

namespace Pravio {

DirectionHero::DirectionHero(QWidget* parent) : QWidget(parent) {
    setObjectName("directionHero");
    auto* column = new QVBoxLayout(this);
    arrow_ = new DeviceArrow({}, this);
    column->addWidget(arrow_);
    // Sets margins and accessible name even if no content ever follows.
    setContent({});
}

void DirectionHero::setContent(const Content& content) {
    const int vertical = content.compact ? 14 : 22;
    layout()->setContentsMargins(10, vertical, 10, vertical);
    arrow_->setContent(DeviceArrow::Content{content.fromSymbol, content.fromLabel, content.toSymbol,
                                            content.toLabel, content.live, false,
                                            content.compact ? 62.0 : 76.0});
    // Read after the arrow has the new content, so the card doesn't keep the previous name.
    setAccessibleName(arrow_->accessibleName());
}

void DirectionHero::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::fill());
    // The half pixel inset keeps the 1 wide outline inside the widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
}

}  // namespace Pravio
