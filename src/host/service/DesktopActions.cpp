/*
 * Carries out window actions and application launches on the main queue, then refreshes the
 * catalog so that their effects show up there. A window action leads to one refresh, at once or
 * after a short delay. A launch is first checked against the catalog, and its result then decides
 * between no refresh, a single one and a timed series. The object keeps no state between requests:
 * the pass number of a series travels in its callbacks.
 */
#include "host/service/DesktopActions.h"

#include <algorithm>
#include <chrono>

#include "host/catalog/Catalog.h"
#include "host/control/Launcher.h"
#include "host/control/WindowActions.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {
namespace {

constexpr auto actionRefreshDelay = std::chrono::milliseconds(300);
constexpr auto launchRefreshInterval = std::chrono::milliseconds(500);
// With 500 ms before each pass, the sixth refresh starts at least 3 seconds after the launch
// result came in.
constexpr int launchRefreshes = 6;

}  // namespace

std::shared_ptr<DesktopActions> DesktopActions::make(std::shared_ptr<Executor> main,
                                                     std::shared_ptr<Catalog> catalog,
                                                     std::shared_ptr<Launcher> launcher,
                                                     std::shared_ptr<WindowActions> windowActions) {
    // Shared ownership is required, since the methods call shared_from_this, which throws on an
    // object no shared_ptr owns.
    return std::make_shared<DesktopActions>(Passkey{}, std::move(main), std::move(catalog),
                                            std::move(launcher), std::move(windowActions));
}

DesktopActions::DesktopActions(Passkey, std::shared_ptr<Executor> main, std::shared_ptr<Catalog> catalog,
                               std::shared_ptr<Launcher> launcher,
                               std::shared_ptr<WindowActions> windowActions)
    : main_(std::move(main)),
      catalog_(std::move(catalog)),
      launcher_(std::move(launcher)),
      windowActions_(std::move(windowActions)) {}

void DesktopActions::windowActionReceived(const std::string& action, std::uint32_t window) {
    PRAVIO_DCHECK_ON(*main_);
    log("Window action " + escapedForLog(action) + " on " + std::to_string(window));
    const auto refresh =
        weakly(shared_from_this(), [](DesktopActions& actions) { actions.catalog_->refresh(false); });
    // The result only picks the time of the refresh: true posts it right away, false holds it back
    // 300 ms.
    if (windowActions_->perform(action, window)) {
        main_->post(refresh);
        return;
    }
    main_->postAfter(actionRefreshDelay, refresh);
}

void DesktopActions::launchApp(const std::string& app) {
    PRAVIO_DCHECK_ON(*main_);
    log("Launch " + escapedForLog(app));
    // Only an application the catalog offers may be started; anything else a peer names is ignored.
    const auto& apps = catalog_->apps();
    // The id must match exactly, so an empty catalog lets nothing start.
    const bool listed =
        std::any_of(apps.begin(), apps.end(), [&](const AppInfo& info) { return info.id == app; });
    if (!listed) {
        return;
    }
    launcher_->launch(app, weakly(shared_from_this(), [](DesktopActions& actions, Launcher::Result result) {
                          actions.launched(result);
                      }));
}

void DesktopActions::launched(const Launcher::Result& result) {
    PRAVIO_DCHECK_ON(*main_);
    if (!result.found) {
        return;
    }
    // An error is logged but does not return, so the catalog is still refreshed below.
    if (result.error) {
        log("Launch failed: " + *result.error);
    }
    if (result.settled) {
        main_->post(
            weakly(shared_from_this(), [](DesktopActions& actions) { actions.catalog_->refresh(false); }));
        return;
    }
    launchRefresh(1);
}

void DesktopActions::launchRefresh(int pass) {
    PRAVIO_DCHECK_ON(*main_);
    main_->postAfter(launchRefreshInterval, weakly(shared_from_this(), [pass](DesktopActions& actions) {
                         actions.catalog_->refresh(
                             false, weakly(actions.shared_from_this(), [pass](DesktopActions& again) {
                                 // The next wait begins only once this refresh has ended, so slow
                                 // refreshes stretch the series instead of overlapping. Pass 5
                                 // schedules pass 6, where 6 < 6 fails and the series stops.
                                 if (pass < launchRefreshes) {
                                     again.launchRefresh(pass + 1);
                                 }
                             }));
                     }));
}

}  // namespace Pravio
