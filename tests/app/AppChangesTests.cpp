/*
 * Checks that AppChanges gathers changes of the host controller and the viewer into one call per
 * listener, made on a later pass of the Qt event loop. The host's main, global and worker queues
 * are one ManualExecutor, so work posted there waits for the test, while AppChanges' own rounds
 * need only processEvents.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "app/AppChanges.h"
#include "host/service/HostController.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/base/Defaults.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/ui/QtTestApplication.h"
#include "viewing/Viewer.h"

namespace Pravio {
namespace {

TEST(AppChanges, ChangesOfHostAndViewerInOneTurnMakeOneRoundForEachListener) {
    Testing::qtTestApplication("pravio_app_tests", "offscreen", true);
    Testing::ScratchDirectory config;
    auto main = std::make_shared<Testing::ManualExecutor>();
    auto defaults = std::make_shared<Defaults>(config.path() / "defaults.json");
    HostController::Setup setup;
    setup.main = main;
    setup.global = main;
    setup.worker = main;
    setup.defaults = defaults;
    setup.mode = HostMode::synthetic;
    setup.platform = SyntheticHostPlatform::make(main, SyntheticHost::make());
    setup.computerName = [] { return std::optional<std::string>("Studio"); };
    auto host = HostController::make(std::move(setup));
    auto viewer = Viewer::make(*defaults, *main);

    int menu = 0;
    int tray = 0;
    {
        AppChanges changes(host, viewer);
        changes.addListener([&] { ++menu; });
        // Only this listener's token is kept, because only this one is removed before the scope
        // ends.
        const int trayToken = changes.addListener([&] { ++tray; });
        host->setPairing(HostController::PairingPrompt{"12345678", "Phone", {}});
        host->setPairing(std::nullopt);
        viewer->setOwnHostID("ABCDEFGHJKMNPQRS");
        // Three changes have been made by now; a count of 0 shows that none was told from inside
        // the setter.
        EXPECT_EQ(menu, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(menu, 1);
        EXPECT_EQ(tray, 1);
        // Nothing changed: no round.
        QCoreApplication::processEvents();
        EXPECT_EQ(menu, 1);
        changes.removeListener(trayToken);
        viewer->announceChange();
        QCoreApplication::processEvents();
        EXPECT_EQ(menu, 2);
        EXPECT_EQ(tray, 1);
    }
    // Gone with the interface: changes afterwards reach no one.
    host->setPairing(std::nullopt);
    viewer->announceChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(menu, 2);
    // Runs what the host posted to the manual executor while host, viewer and settings still
    // exist.
    main->runPending();
}

}  // namespace
}  // namespace Pravio
