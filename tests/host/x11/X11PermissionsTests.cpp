/*
 * Checks that reading the X11 permissions grants capture and input together on the test
 * environment's display, and neither of them for a display number nobody serves.
 */
#include <gtest/gtest.h>

#include "host/x11/X11Permissions.h"

namespace Pravio::X11 {
namespace {

TEST(X11Permissions, TheTestDisplayOffersCaptureAndInput) {
    const auto permissions = X11Permissions::read();
    EXPECT_TRUE(permissions.screenCapture);
    EXPECT_TRUE(permissions.postEvents);
}

TEST(X11Permissions, NoDisplayGrantsNothing) {
    const auto permissions = X11Permissions::read(":65000");
    EXPECT_FALSE(permissions.screenCapture);
    EXPECT_FALSE(permissions.postEvents);
}

}  // namespace
}  // namespace Pravio::X11
