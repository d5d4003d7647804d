// The host controller's window actions and application launches for paired clients. Neither has an
// answer: the client sees the result in the catalog changes that the refreshes after them bring.

#include <chrono>
#include <memory>
#include <string>

#include "host/catalog/Catalog.h"
#include "host/service/HostController.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

constexpr auto actionRefreshDelay = std::chrono::milliseconds(300);
constexpr auto launchRefreshInterval = std::chrono::milliseconds(500);
constexpr int launchRefreshes = 6;

// One pass of the refreshes that follow a launch: wait, refresh, and go on after the refresh ended.
void launchRefresh(const std::weak_ptr<HostController>& weakHost, const std::shared_ptr<Executor>& main,
                   int pass) {
    main->postAfter(launchRefreshInterval, [weakHost, main, pass] {
        const auto host = weakHost.lock();
        if (!host) {
            return;
        }
        host->catalog()->refresh(false, [weakHost, main, pass] {
            if (weakHost.lock() && pass < launchRefreshes) {
                launchRefresh(weakHost, main, pass + 1);
            }
        });
    });
}

}  // namespace

void HostController::windowActionReceived(const std::string& action, std::uint32_t window) {
    log("Window action " + escapedForLog(action) + " on " + std::to_string(window));
    if (windowActions_->perform(action, window)) {
        main_->post(weakly(shared_from_this(), [](HostController& host) { host.catalog_->refresh(false); }));
        return;
    }
    main_->postAfter(actionRefreshDelay,
                     weakly(shared_from_this(), [](HostController& host) { host.catalog_->refresh(false); }));
}

void HostController::launchApp(const std::string& app) {
    log("Launch " + escapedForLog(app));
    // Only an application the catalog offers may be started; anything else a peer names is ignored.
    const auto& apps = catalog_->apps();
    const bool listed =
        std::any_of(apps.begin(), apps.end(), [&](const AppInfo& info) { return info.id == app; });
    if (!listed) {
        return;
    }
    const auto result = launcher_->launch(app);
    if (!result.found) {
        return;
    }
    if (result.error) {
        log("Launch failed: " + *result.error);
    }
    if (result.settled) {
        main_->post(weakly(shared_from_this(), [](HostController& host) { host.catalog_->refresh(false); }));
        return;
    }
    launchRefresh(weak_from_this(), main_, 1);
}

}  // namespace Pravio
