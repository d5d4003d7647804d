#include <gtest/gtest.h>

#include "host/synthetic/SyntheticHostPlatform.h"
#include "host/synthetic/SyntheticSource.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

TEST(SyntheticHostPlatform, DrawsAndLaunchesOnTheSyntheticDesktopAndOffersNothingElse) {
    const auto main = std::make_shared<Testing::ManualExecutor>();
    const auto host = SyntheticHost::make(std::nullopt);
    const HostPlatform platform = SyntheticHostPlatform::make(main, host);
    EXPECT_EQ(platform.synthetic, host);
    EXPECT_FALSE(platform.desktop);
    EXPECT_FALSE(platform.capture);
    EXPECT_FALSE(platform.input);
    EXPECT_FALSE(platform.windows);
    EXPECT_FALSE(platform.power);
    EXPECT_FALSE(platform.cursor);
    EXPECT_TRUE(platform.fixedCursor);  // the standard arrow stands in for a system cursor
    EXPECT_FALSE(platform.textFocus);
    EXPECT_FALSE(platform.layout);
    ASSERT_TRUE(platform.sources);
    // Its launcher opens a window of a listed application at once, and nothing for another id.
    ASSERT_TRUE(platform.launcher);
    const std::size_t before = host->windows().size();
    EXPECT_FALSE(platform.launcher->launch("net.pravio.synthetic.unknown").found);
    const Launcher::Result started = platform.launcher->launch(host->apps().front().id);
    EXPECT_TRUE(started.found && started.settled && !started.error);
    EXPECT_EQ(host->windows().size(), before + 1);
    // Its window actions are carried out at once.
    ASSERT_TRUE(platform.windowActions);
    const std::uint32_t last = host->windows().back()->id;
    EXPECT_TRUE(platform.windowActions->perform("close", last));
    EXPECT_EQ(host->windows().size(), before);
    const std::uint32_t window = host->windows().front()->id;
    for (const Source& source : {Source::ofDisplay(1), Source::ofWindow(window)}) {
        const auto made = std::dynamic_pointer_cast<SyntheticSource>(
            platform.sources->makeFrameSource({.source = source, .rect = {0, 0, 640, 360}}, 24, 640, 360));
        ASSERT_TRUE(made) << source.kind;
        EXPECT_EQ(made->fps(), 24);
    }
}

}  // namespace
}  // namespace Pravio
