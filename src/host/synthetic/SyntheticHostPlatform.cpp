/*
 * Builds the HostPlatform of a synthetic desktop by handing one shared SyntheticHost to every part
 * that reads or changes it. Since they all get the same object, what one part changes there the
 * others can see.
 */
#include "host/synthetic/SyntheticHostPlatform.h"

#include "host/synthetic/SyntheticDesktop.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticInputSink.h"
#include "host/synthetic/SyntheticLauncher.h"
#include "host/synthetic/SyntheticSourceFactory.h"
#include "host/synthetic/SyntheticWindowActions.h"
#include "host/synthetic/SyntheticWindowControl.h"

namespace Pravio {

HostPlatform SyntheticHostPlatform::make(std::shared_ptr<Executor> main,
                                         std::shared_ptr<SyntheticHost> host) {
    HostPlatform platform;
    platform.desktop = std::make_shared<SyntheticDesktop>(host);
    platform.input = std::make_shared<SyntheticInputSink>(host);
    platform.windows = std::make_shared<SyntheticWindowControl>(host);
    // `main` is moved because only the sources need it; `host` is still needed below.
    platform.sources = std::make_shared<SyntheticSourceFactory>(std::move(main), host);
    platform.launcher = std::make_shared<SyntheticLauncher>(host);
    platform.windowActions = std::make_shared<SyntheticWindowActions>(host);
    // The synthetic desktop has no system cursor: its clients see the standard arrow.
    platform.fixedCursor = standardArrowCursor();
    // Both lambdas hold `host` by shared pointer and so keep it alive; `apps` returns a copy of
    // the list.
    platform.applications =
        Applications::Given{.apps = [host] { return host->apps(); },
                            .appIcon = [host](std::string_view id) { return host->appIcon(id); }};
    return platform;
}

}  // namespace Pravio
