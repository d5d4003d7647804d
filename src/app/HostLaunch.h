#pragma once

#include <memory>

#include "host/service/HostController.h"

namespace Pravio {

// How the program (and the test host) makes its host controller: the desktop that the arguments
// and environment ask for, and the settings read from the environment.
struct HostLaunch {
    // "--synthetic" among the arguments, or PRAVIO_SYNTHETIC exactly "1".
    static bool syntheticRequested(int argc, char** argv);

    // The X server's desktop, or the synthetic one (with the demo PRAVIO_DEMO names, when it
    // loads); PRAVIO_PORT; the stored settings in `defaults`. Runs on `main`'s thread.
    static HostController::Setup setup(std::shared_ptr<Executor> main, std::shared_ptr<Defaults> defaults,
                                       bool synthetic);
};

}  // namespace Pravio
