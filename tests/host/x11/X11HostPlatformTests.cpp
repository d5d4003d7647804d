/*
 * Checks which services the host platform offers on an X display. With a reachable server every
 * service is there, and a display taken from the real listing can be turned into a display stream.
 * With an unreachable one, the services that need a connection at once are empty, while the others
 * exist and report nothing when asked.
 */
#include <gtest/gtest.h>

#include "host/x11/X11DisplayStream.h"
#include "host/x11/X11HostPlatform.h"

namespace Pravio {
namespace {

TEST(X11HostPlatform, OffersEveryServiceOfTheDisplay) {
    const HostPlatform platform = X11::X11HostPlatform::make();
    EXPECT_TRUE(platform.desktop);
    EXPECT_TRUE(platform.input);
    EXPECT_TRUE(platform.windows);
    EXPECT_TRUE(platform.power);
    EXPECT_TRUE(platform.cursor);
    EXPECT_TRUE(platform.textFocus);
    EXPECT_TRUE(platform.layout);
    EXPECT_EQ(platform.captureTargets(), HostPlatform::CaptureTargets::shareableRecords);
    EXPECT_TRUE(platform.screensCanWait());
    EXPECT_TRUE(platform.asksPermissions());
    ASSERT_TRUE(platform.sources);
    const auto listing = platform.desktop->list().listing;
    ASSERT_TRUE(listing);
    ASSERT_FALSE(listing->content.displays.empty());
    const ShareableDisplay& display = listing->content.displays.front();
    // The record comes from the server's own listing, so this covers the path from listing a
    // display to making a stream for it.
    const auto source = platform.sources->makeFrameSource(
        {.source = Source::ofDisplay(display.displayID), .rect = display.frame, .display = display}, 30, 320,
        180);
    EXPECT_TRUE(std::dynamic_pointer_cast<X11::X11DisplayStream>(source));
}

TEST(X11HostPlatform, AnUnreachableDisplayLeavesWhatNeedsItEmpty) {
    const HostPlatform platform = X11::X11HostPlatform::make(":4093");
    EXPECT_FALSE(platform.input);
    EXPECT_FALSE(platform.windows);
    EXPECT_FALSE(platform.cursor);
    EXPECT_FALSE(platform.layout);
    // Power goes through the session's D-Bus services, which need no display.
    EXPECT_TRUE(platform.power);
    // These connect when first asked, and then say there is nothing.
    ASSERT_TRUE(platform.desktop);
    // The desktop object exists, but its listing must be empty, not an empty list of displays.
    EXPECT_FALSE(platform.desktop->list().listing);
    EXPECT_TRUE(platform.sources);
}

}  // namespace
}  // namespace Pravio
