/*
 * Builds a row once from a Content snapshot; it has no method that takes a new one. The name, chip
 * and buttons are child widgets in a horizontal layout, while the platform tile is painted by
 * paintEvent() in the space the layout's left margin keeps free. Margin and painting share
 * tileSide and the offset of 12, so they have to change together.
 */
#include "app/pages/WatcherRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>

#include "app/pages/MenuLook.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr int tileSide = 42;

}  // namespace

WatcherRow::WatcherRow(const Content& content, std::function<void()> onDisconnect,
                       std::function<void()> onForget, QWidget* parent)
    : QWidget(parent), symbol_(MenuLook::platformSymbol(content.platform)) {
    setObjectName("watcherRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12 + tileSide + 12, 10, 12, 10);
    row->setSpacing(12);
    name_ = new PeerLabel(this);
    name_->setObjectName("watcherName");
    name_->setFont(Theme::font(15, QFont::DemiBold));
    name_->setPeerText(QString::fromStdString(content.name));
    // With the margins of 10 above and below, this makes the row at least 62 high, so the painted
    // tile of 42 fits even beside a low line of text.
    name_->setMinimumHeight(tileSide);
    setAccessibleName(name_->fullText());
    row->addWidget(name_, 1);
    row->addSpacing(6);
    // The strongest state wins: watching before connected, and "Paired" for whatever is left, even
    // when no flag is set.
    const auto kind = content.watching    ? StatusChip::Kind::live
                      : content.connected ? StatusChip::Kind::connected
                                          : StatusChip::Kind::paired;
    chip_ = new StatusChip(kind, this);
    row->addWidget(chip_);
    QStringList watched;
    for (const auto& label : content.watched) {
        watched.push_back(PeerText::safe(label));
    }
    watched_ = PeerText::safe(watched.join(", "));
    if (!watched_.isEmpty()) {
        chip_->setToolTip(PeerText::toolTip(watched_));
        setAccessibleDescription("Watching " + watched_);
    }
    // Without both the condition and an action the button isn't created and disconnect_ stays
    // null, so users of disconnectButton() must check it. The same holds for forget_.
    if (content.connected && onDisconnect) {
        disconnect_ = MenuLook::button("Disconnect", false, true, "disconnectButton", this);
        // The buttons read the same in each row; the description tells a screen reader which
        // device this one acts on.
        disconnect_->setAccessibleDescription(name_->fullText());
        QObject::connect(disconnect_, &QAbstractButton::clicked, this,
                         [action = std::move(onDisconnect)] { action(); });
        row->addWidget(disconnect_);
    }
    if (content.paired && onForget) {
        forget_ = MenuLook::button("Forget", false, true, "forgetButton", this);
        forget_->setAccessibleDescription(name_->fullText());
        QObject::connect(forget_, &QAbstractButton::clicked, this,
                         [action = std::move(onForget)] { action(); });
        row->addWidget(forget_);
    }
}

void WatcherRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred vertically in the actual height: a row of 62 puts the top at 10.
    const QRectF tile(12, (height() - tileSide) / 2.0, tileSide, tileSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accentSoft());
    painter.drawRoundedRect(tile, 12, 12);
    // At 20.7 units the symbol leaves 10.65 free on each side of the tile of 42.
    const double symbol = 18 * 1.15;
    MenuLook::paintSymbol(
        painter, QRectF(tile.center().x() - symbol / 2, tile.center().y() - symbol / 2, symbol, symbol),
        symbol_, Theme::accent());
}

}  // namespace Pravio
