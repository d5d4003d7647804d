#pragma once

#include <memory>

#include "host/HostPlatform.h"
#include "host/synthetic/SyntheticHost.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The synthetic desktop's HostPlatform: its frame sources draw `host`, which also stands in for
// the catalog's listing, input and window actions; there is nothing else underneath.
struct SyntheticHostPlatform {
    // `main` runs the synthetic sources' timers.
    static HostPlatform make(std::shared_ptr<Executor> main, std::shared_ptr<SyntheticHost> host);
};

}  // namespace Pravio
