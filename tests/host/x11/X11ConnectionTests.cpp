/*
 * Checks against a running X server that a connection opens, that looking up the same atom name
 * twice gives the same atom, and that the shared-memory and composite extensions are found;
 * opening a display that cannot be reached must give nothing.
 */
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include "host/x11/X11Connection.h"

namespace Pravio::X11 {
namespace {

TEST(X11Connection, ReachesTheTestServer) {
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection) << "these tests run under scripts/testenv, which starts Xvfb";
    EXPECT_GT(connection->screen()->width_in_pixels, 0);
    const xcb_atom_t first = connection->atom("_NET_CLIENT_LIST_STACKING");
    EXPECT_NE(first, XCB_ATOM_NONE);
    EXPECT_EQ(connection->atom("_NET_CLIENT_LIST_STACKING"), first);
    EXPECT_TRUE(connection->hasExtension(&xcb_shm_id));
    EXPECT_TRUE(connection->hasExtension(&xcb_composite_id));
}

TEST(X11Connection, UnreachableDisplayGivesNone) {
    EXPECT_FALSE(X11Connection::open(":987"));
}

}  // namespace
}  // namespace Pravio::X11
