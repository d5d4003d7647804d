/*
 * Runs the shared HostControllerFlows tests against X11, through a desktop description whose
 * factory makes an X11HostPlatform and ignores the executor.
 */
#include "host/x11/X11HostPlatform.h"
#include "support/host/HostControllerFlows.h"

namespace Pravio::Testing {
namespace {

DesktopKind x11Desktop() {
    return {"X11", HostMode::normal, [](std::shared_ptr<Executor>) { return X11::X11HostPlatform::make(); }};
}

INSTANTIATE_TEST_SUITE_P(Desktop, HostControllerFlows, ::testing::Values(x11Desktop()), testName);

}  // namespace
}  // namespace Pravio::Testing
