#pragma once

#include <memory>

#include "app/AppServices.h"
#include "app/AppWindow.h"

class QTimer;

namespace Pravio {

class AppChanges;
class PairingPanel;
class TrayItem;
class TrayPresence;

// The application: it makes the program's shared objects once (the user's settings, the main
// queue, the host controller with its pairing panel, the viewer) and hands them to the views;
// its tray item opens the program's window, and where there is no tray the window opens as an
// ordinary one. The tray is followed while the program runs: one that appears later takes the
// icon as at a start with a tray, and one gone for good leaves the ordinary window in its place.
// Made on the main thread after the QApplication; lives to the end of the process.
class PravioApp {
public:
    // Reads the arguments and environment for the desktop to host (see HostLaunch). Starts nothing.
    PravioApp(int argc, char** argv, AppWindowFactory makeWindow = {});
    ~PravioApp();

    PravioApp(const PravioApp&) = delete;
    PravioApp& operator=(const PravioApp&) = delete;

    // After the event loop runs: starts the host, shows the tray item (or the window, once the
    // session bus has said there is no tray there either), then the intro panel unless
    // PRAVIO_AUTOCONNECT is present in the environment. Main thread, once.
    void launch();
    // The Quit routine: every host link is told "disconnected", then the host quits, ending the
    // program 0.4 s later. Later calls do nothing.
    void quit();
    // After the event loop has ended: waits until the settings and the autostart entry hold every
    // change made, so none is lost with the process.
    void finishWrites();

    const AppServices& services() const { return services_; }
    TrayItem* tray() const { return tray_.get(); }
    AppWindow* window() const { return window_.get(); }

private:
    void makeWindow();
    void followTray();
    void takeTray();
    void leaveTray();

    AppServices services_;
    AppWindowFactory makeWindow_;
    std::shared_ptr<PairingPanel> pairing_;
    std::unique_ptr<AppChanges> changes_;
    std::unique_ptr<TrayItem> tray_;
    std::unique_ptr<TrayPresence> trays_;
    std::unique_ptr<AppWindow> window_;
    // A tray that went away may be a panel starting again: the icon waits this long for it.
    std::unique_ptr<QTimer> trayLoss_;
    bool normalWindow_ = false;
    bool introShown_ = false;
    bool quitting_ = false;
};

}  // namespace Pravio
