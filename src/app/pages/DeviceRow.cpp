/*
 * Builds one row of a device list as a single button: platform symbol, name and status chip laid
 * out from leading to trailing side. The status is read from the device once, in the constructor,
 * so the chip, the accessible description and status() agree. A device that changes later needs a
 * new row.
 */
#include "app/pages/DeviceRow.h"

#include <QHBoxLayout>
#include <QPainter>

#include "shared/ui/GlyphView.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/Theme.h"

namespace Pravio {

DeviceRow::DeviceRow(const Device& device, bool selected, QWidget* parent)
    : RowButton(parent), selected_(selected), kind_(device.status()) {
    setObjectName("deviceRow");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    auto* symbol = new GlyphView(std::string(platformSymbol(platformKind(device.platform))), 15,
                                 &Theme::accent, Glyph::Weight::medium, this);
    symbol->setFixedWidth(22);
    layout->addWidget(symbol);
    auto* name = new PeerLabel(QString::fromStdString(device.name), this);
    name->setObjectName("deviceName");
    name->setFont(Theme::font(13.5, QFont::Medium));
    layout->addWidget(name, 1);
    layout->addSpacing(8);
    layout->addWidget(new StatusChip(kind_, this));
    setAccessibleName(name->fullText());
    setAccessibleDescription(StatusChip::text(kind_));
}

// Finds the label by the object name given in the constructor, so the two strings must stay equal,
// or this returns an empty string.
QString DeviceRow::shownName() const {
    const auto* name = findChild<PeerLabel*>("deviceName");
    return name ? name->fullText() : QString();
}

// The selection goes under what RowButton draws, and the painter's scope ends before that call
// because a widget takes one active painter at a time.
void DeviceRow::paintEvent(QPaintEvent* event) {
    if (selected_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    RowButton::paintEvent(event);
}

}  // namespace Pravio
