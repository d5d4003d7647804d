#include "host/service/HostControllerFlows.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"

namespace Pravio::Testing {
namespace {

DesktopKind syntheticDesktop() {
    return {"Synthetic", HostMode::synthetic, [](std::shared_ptr<Executor> main) {
                return SyntheticHostPlatform::make(std::move(main), SyntheticHost::make(std::nullopt));
            }};
}

INSTANTIATE_TEST_SUITE_P(Desktop, HostControllerFlows, ::testing::Values(syntheticDesktop()), testName);

}  // namespace
}  // namespace Pravio::Testing
