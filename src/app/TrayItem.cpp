#include "app/TrayItem.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/AppChanges.h"
#include "app/MenuBarGlyph.h"
#include "app/TrayInk.h"
#include "shared/ui/Theme.h"
#include "viewing/Viewer.h"

namespace Pravio {

TrayItem::TrayItem(const AppServices& services)
    : services_(services), icon_(std::make_unique<QSystemTrayIcon>()) {
    icon_->setObjectName("trayItem");
    icon_->setToolTip("Pravio");
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Only the first click: a double click also reports its first click as a trigger.
                         if (reason == QSystemTrayIcon::Trigger && onClick) {
                             onClick(icon_->geometry());
                         }
                     });
    if (services_.changes) {
        changes_ = services_.changes->addListener([this] { rebuild(); });
    }
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, icon_.get(), [this] { paint(); });
    // The panel under the icon is known only once the tray has placed it, and a panel may change
    // its colour or move later: look again now and then, and repaint when the ink to use changes.
    panelWatch_.setInterval(1500);
    QObject::connect(&panelWatch_, &QTimer::timeout, icon_.get(), [this] {
        if (TrayInk::forIcon(icon_->geometry()) != ink_) {
            paint();
        }
        if (onWatch) {
            onWatch();
        }
    });
    paint();
}

TrayItem::~TrayItem() {
    if (services_.changes) {
        services_.changes->removeListener(changes_);
    }
}

bool TrayItem::active(const std::vector<HostController::ConnectedClient>& clients, int liveRemoteStreams) {
    for (const auto& client : clients) {
        if (!client.streams.empty()) {
            return true;
        }
    }
    return liveRemoteStreams > 0;
}

void TrayItem::show() {
    icon_->show();
    panelWatch_.start();
}

QRect TrayItem::geometry() const {
    return icon_->geometry();
}

void TrayItem::rebuild() {
    const bool now =
        active(services_.host ? services_.host->clients() : std::vector<HostController::ConnectedClient>{},
               services_.viewer ? services_.viewer->liveStreamCount() : 0);
    if (now != active_) {
        active_ = now;
        paint();
    }
}

void TrayItem::paint() {
    ink_ = TrayInk::forIcon(icon_->geometry());
    const QColor ink = ink_;
    QIcon glyph;
    // The tray asks for its own size; 22 px is the common panel's, the others keep it sharp.
    for (const int size : {16, 22, 32, 44}) {
        glyph.addPixmap(QPixmap::fromImage(MenuBarGlyph::image(active_, ink, size)));
    }
    icon_->setIcon(glyph);
}

}  // namespace Pravio
