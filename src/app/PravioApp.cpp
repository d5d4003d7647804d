#include "app/PravioApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppChanges.h"
#include "app/HostLaunch.h"
#include "app/MenuBarIntro.h"
#include "app/MenuWindow.h"
#include "app/TrayItem.h"
#include "app/TrayPresence.h"
#include "host/qt/PairingPanel.h"
#include "host/qt/QtPasteboard.h"
#include "host/x11/X11ClipboardReader.h"
#include "shared/base/Defaults.h"
#include "shared/ui/QtMainQueue.h"
#include "viewing/GreetingName.h"
#include "viewing/Viewer.h"
#include "viewing/qt/StreamWindows.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

constexpr auto trayLossPatience = std::chrono::seconds(3);

}  // namespace

PravioApp::PravioApp(int argc, char** argv, AppWindowFactory makeWindow)
    : makeWindow_(makeWindow ? std::move(makeWindow) : AppWindowFactory(&MenuWindow::make)) {
    services_.main = std::make_shared<QtMainQueue>();
    services_.defaults = std::make_shared<Defaults>(Defaults::standardPath());
    pairing_ = std::make_shared<PairingPanel>();
    auto setup =
        HostLaunch::setup(services_.main, services_.defaults, HostLaunch::syntheticRequested(argc, argv));
    // Qt's xcb platform reads another program's clipboard on the main thread, waiting for it.
    setup.pasteboard = std::make_shared<QtPasteboard>(QGuiApplication::platformName() == QLatin1String("xcb")
                                                          ? X11::X11ClipboardReader::make(services_.main)
                                                          : nullptr);
    setup.presenter = pairing_;
    setup.terminate = [] { QCoreApplication::quit(); };
    services_.host = HostController::make(std::move(setup));
    pairing_->attach(services_.host);
    Viewer::Options viewing;
    viewing.makeSink = VideoSurface::factory(*services_.main);
    services_.viewer = Viewer::make(*services_.defaults, *services_.main, std::move(viewing));
    // Asked of the system bus once, now at start-up, rather than at the first dial in the loop.
    greetingName();
    // Both keys are read, or made and synced to the disk on the first run, before the loop runs.
    services_.host->loadIdentity();
    services_.viewer->clientIdentity();
    changes_ = std::make_unique<AppChanges>(services_.host, services_.viewer);
    services_.changes = changes_.get();
    services_.quit = [this] { quit(); };
    // Stream windows follow their links' states and sizes.
    changes_->addListener([] { StreamWindows::shared().refresh(); });
    // The viewer leaves this computer's own host out of its lists.
    changes_->addListener([host = services_.host, viewer = services_.viewer] {
        const std::string& id = host->hostID();
        if (viewer->ownHostID() != (id.empty() ? std::nullopt : std::optional<std::string>(id))) {
            viewer->setOwnHostID(id.empty() ? std::nullopt : std::optional<std::string>(id));
        }
    });
}

PravioApp::~PravioApp() = default;

void PravioApp::launch() {
    services_.host->start();
    makeWindow();
    trayLoss_ = std::make_unique<QTimer>();
    trayLoss_->setSingleShot(true);
    trayLoss_->setInterval(trayLossPatience);
    QObject::connect(trayLoss_.get(), &QTimer::timeout, [this] { leaveTray(); });
    trays_ = std::make_unique<TrayPresence>();
    trays_->onChange = [this] { followTray(); };
    followTray();
}

void PravioApp::followTray() {
    const std::optional<bool> present = trays_->present();
    if (!present || quitting_) {
        return;
    }
    if (*present) {
        trayLoss_->stop();
        if (!tray_) {
            takeTray();
        }
    } else if (tray_) {
        if (!trayLoss_->isActive()) {
            trayLoss_->start();
        }
    } else if (!normalWindow_) {
        leaveTray();
    }
}

void PravioApp::makeWindow() {
    window_ = makeWindow_(services_);
    window_->setAnchorSource([this] { return tray_ ? tray_->geometry() : QRect(); });
}

void PravioApp::takeTray() {
    tray_ = std::make_unique<TrayItem>(services_);
    tray_->onClick = [this](QRect anchor) { window_->toggle(anchor); };
    tray_->onWatch = [this] { window_->checkAnchor(); };
    tray_->show();
    if (normalWindow_) {
        // A fresh window, as at a start with a tray: the ordinary one goes (without a close, which
        // would be Quit), and the new one opens from the icon.
        normalWindow_ = false;
        makeWindow();
    }
    // Shown after the host started, also when it could not, once a run; without a tray its words
    // would be false.
    if (!introShown_ && !std::getenv("PRAVIO_AUTOCONNECT")) {
        introShown_ = true;
        MenuBarIntro::show(*services_.defaults);
    }
}

void PravioApp::leaveTray() {
    if (trays_->present().value_or(false) || quitting_) {
        return;
    }
    tray_.reset();
    MenuBarIntro::close();
    normalWindow_ = true;
    window_->showNormalWindow();
}

void PravioApp::finishWrites() {
    services_.host->finishWrites();
}

void PravioApp::quit() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    MenuBarIntro::close();
    // Every stream window closes before its link says goodbye.
    for (const auto& [key, link] : services_.viewer->links()) {
        StreamWindows::shared().closeAll(link);
    }
    // A copy of the keys: each disconnect takes its link out of the live map.
    std::vector<std::string> keys;
    for (const auto& [key, link] : services_.viewer->links()) {
        keys.push_back(key);
    }
    for (const auto& key : keys) {
        services_.viewer->disconnect(key);
    }
    services_.host->quit();
}

}  // namespace Pravio
