/*
 * Looks the application up in the host's list, asks the host to open it, and answers before
 * returning.
 */
#include "host/synthetic/SyntheticLauncher.h"

#include <algorithm>

#include "host/synthetic/SyntheticHost.h"

namespace Pravio {

SyntheticLauncher::SyntheticLauncher(std::shared_ptr<SyntheticHost> host) : host_(std::move(host)) {}

void SyntheticLauncher::launch(std::string_view appID, Answer answer) {
    const auto& apps = host_->apps();
    const bool found =
        std::any_of(apps.begin(), apps.end(), [&](const AppInfo& app) { return app.id == appID; });
    // Called for unlisted ids too; only `found` tells them apart.
    host_->openSyntheticApp(appID);
    answer(Result{.found = found, .error = std::nullopt, .settled = true});
}

}  // namespace Pravio
