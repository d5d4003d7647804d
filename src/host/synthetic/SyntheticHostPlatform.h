#pragma once

#include <memory>

#include "host/HostPlatform.h"
#include "host/synthetic/SyntheticHost.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The synthetic desktop's HostPlatform: a desktop that the host draws itself. Its desktop platform
// lists `host` for the catalog, its input sink takes client inputs whole, its window control sizes
// the host's windows, its launcher and window actions act on them at once, and its frame sources
// draw it. It has no screen capture, system cursor (the standard arrow is shown instead), power
// or keyboard layout.
struct SyntheticHostPlatform {
    // `main` runs the synthetic sources' timers.
    static HostPlatform make(std::shared_ptr<Executor> main, std::shared_ptr<SyntheticHost> host);
};

}  // namespace Pravio
