#pragma once

#include <QColor>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppServices.h"
#include "app/TrayPanelReader.h"
#include "host/service/HostController.h"

class QSystemTrayIcon;

namespace Pravio {

// The program's item in the desktop's tray (an XEmbed tray or a StatusNotifierItem host): the
// two-screen glyph, solid while something streams, in a colour that reads on the panel (TrayInk). A click
// opens or closes the program's window. Main thread only; where the icon lies and what its panel
// looks like are asked of the X server by a TrayPanelReader, never on the main thread.
class TrayItem {
public:
    explicit TrayItem(const AppServices& services);
    ~TrayItem();

    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Something streams: this computer sends a stream to a client, or shows a live remote one.
    static bool active(const std::vector<HostController::ConnectedClient>& clients, int liveRemoteStreams);

    void show();
    bool isActive() const { return active_; }
    // The icon's rectangle on the screen as last read (every 1.5 s); empty when the tray gives none
    // or it hasn't been read yet.
    QRect geometry() const { return geometry_; }

    // A click on the icon, with the icon's rectangle on the screen (empty when the tray gives none).
    std::function<void(QRect)> onClick;
    // Now and then while the icon shows, once geometry() is read again, for what must follow it: it
    // may have moved (its panel moved, or a new tray took it in), also and back between two looks.
    std::function<void()> onWatch;

private:
    void rebuild();
    void paint();
    void watchPanel();
    void panelRead(const TrayPanelReader::Answer& answer);
    QColor chooseInk() const;

    AppServices services_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer panelWatch_;
    std::shared_ptr<TrayPanelReader> reader_;
    bool reading_ = false;
    std::optional<TrayPanelReader::Answer> panel_;  // the last read
    QRect geometry_;
    QColor ink_;
    int changes_ = -1;
    bool active_ = false;
};

}  // namespace Pravio
