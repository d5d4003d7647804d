/*
 * Chooses between the X server's desktop and an invented one, and fills the controller's setup to
 * match. The executors, stored settings and port are filled in the same way for both. Mode,
 * platform and permission check depend on the choice, and a loaded demo also gives the desktop its
 * name.
 */
#include "app/HostLaunch.h"

#include <cstdlib>
#include <string_view>

#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "host/x11/X11HostPlatform.h"
#include "host/x11/X11Permissions.h"
#include "shared/base/ThreadPool.h"

namespace Pravio {

bool HostLaunch::syntheticRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--synthetic") {
            return true;
        }
    }
    const char* value = std::getenv("PRAVIO_SYNTHETIC");
    // The null check comes first, since a string_view must not be built from null. "true" or "01"
    // does not count.
    return value && std::string_view(value) == "1";
}

HostController::Setup HostLaunch::setup(std::shared_ptr<Executor> main, std::shared_ptr<Defaults> defaults,
                                        bool synthetic) {
    HostController::Setup setup;
    // Copied, not moved, because the synthetic platform below needs `main` too.
    setup.main = main;
    setup.global = globalQueue();
    setup.defaults = std::move(defaults);
    if (const char* port = std::getenv("PRAVIO_PORT")) {
        setup.portSetting = std::string(port);
    }
    if (synthetic) {
        auto host = SyntheticHost::make();
        setup.mode = host->demo() ? HostMode::demo : HostMode::synthetic;
        if (host->demo()) {
            setup.desktopName = host->demo()->name;
        }
        setup.platform = SyntheticHostPlatform::make(main, host);
        // The invented desktop needs no grant from anyone.
        setup.permissions = [] { return HostController::Permissions{true, true, true}; };
    } else {
        setup.mode = HostMode::normal;
        setup.platform = X11::X11HostPlatform::make();
        // Read anew at each call, so a later call sees the current grants. The one postEvents
        // answer fills both the second and third permission.
        setup.permissions = [] {
            const auto granted = X11::X11Permissions::read();
            return HostController::Permissions{granted.screenCapture, granted.postEvents, granted.postEvents};
        };
    }
    return setup;
}

}  // namespace Pravio
