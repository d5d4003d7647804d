#include "host/service/GIOLauncher.h"

#include "host/service/AppLauncher.h"

namespace Pravio {

Launcher::Result GIOLauncher::launch(std::string_view appID) {
    AppLauncher::Result result = AppLauncher::launch(appID);
    return Result{.found = result.found, .error = std::move(result.error), .settled = false};
}

}  // namespace Pravio
