#include "app/TrayItem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/AppChanges.h"
#include "app/MenuBarGlyph.h"
#include "app/TrayInk.h"
#include "shared/ui/QtMainQueue.h"
#include "shared/ui/Theme.h"
#include "viewing/Viewer.h"

namespace Pravio {

namespace {

// The X window of the icon Qt embeds in an XEmbed tray (its own widget, made when the tray takes
// the icon); 0 for a StatusNotifierItem, which has none. Nothing is made or asked of the server.
std::uint32_t iconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys") && widget->internalWinId() != 0) {
            return static_cast<std::uint32_t>(widget->internalWinId());
        }
    }
    return 0;
}

// A rectangle of the screen's own pixels in the toolkit's, which differ on a scaled screen.
QRect logical(QRect native) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const double ratio = screen->devicePixelRatio();
        const QPoint origin = screen->geometry().topLeft();
        if (QRect(origin, screen->geometry().size() * ratio).contains(native.center())) {
            return QRect(origin + (native.topLeft() - origin) / ratio, native.size() / ratio);
        }
    }
    return native;
}

}  // namespace

TrayItem::TrayItem(const AppServices& services)
    : services_(services),
      icon_(std::make_unique<QSystemTrayIcon>()),
      reader_(services.main ? TrayPanelReader::make(services.main) : nullptr) {
    icon_->setObjectName("trayItem");
    icon_->setToolTip("Pravio");
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Only the first click: a double click also reports its first click as a trigger.
                         // Asked of the tray at the click, which is when the place must be current.
                         if (reason == QSystemTrayIcon::Trigger && onClick) {
                             geometry_ = icon_->geometry();
                             onClick(geometry_);
                         }
                     });
    if (services_.changes) {
        changes_ = services_.changes->addListener([this] { rebuild(); });
    }
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, icon_.get(), [this] { paint(); });
    // The panel under the icon is known only once the tray has placed it, and a panel may change
    // its colour or move later: look again now and then, and repaint when the ink to use changes.
    panelWatch_.setInterval(1500);
    QObject::connect(&panelWatch_, &QTimer::timeout, icon_.get(), [this] { watchPanel(); });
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
    watchPanel();
}

void TrayItem::watchPanel() {
    // A server slow to answer gets no second question on top of the first.
    if (!reader_ || reading_) {
        return;
    }
    reading_ = true;
    reader_->read(iconWindow(), [this](const TrayPanelReader::Answer& answer) { panelRead(answer); });
}

void TrayItem::panelRead(const TrayPanelReader::Answer& answer) {
    reading_ = false;
    panel_ = answer;
    geometry_ = answer.icon ? logical(*answer.icon) : QRect();
    if (chooseInk() != ink_) {
        paint();
    }
    if (onWatch) {
        onWatch();
    }
}

QColor TrayItem::chooseInk() const {
    return panel_ ? TrayInk::choose(panel_->trayForeground, panel_->panel) : TrayInk::choose({}, {});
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
    ink_ = chooseInk();
    const QColor ink = ink_;
    QIcon glyph;
    // The tray asks for its own size; 22 px is the common panel's, the others keep it sharp.
    for (const int size : {16, 22, 32, 44}) {
        glyph.addPixmap(QPixmap::fromImage(MenuBarGlyph::image(active_, ink, size)));
    }
    icon_->setIcon(glyph);
}

}  // namespace Pravio
