#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/ui/Compositor.h"

namespace Pravio {
namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

Connection connectToDisplay() {
    if (std::getenv("DISPLAY") == nullptr) {
        return {nullptr, &xcb_disconnect};
    }
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        connection.reset();
    }
    return connection;
}

// A compositor announces itself by owning _NET_WM_CM_S0; the test plays that compositor on the
// test display for a moment and checks the question from another connection.
TEST(CompositorTest, OwnerOfTheCompositingSelectionIsSeen) {
    auto compositor = connectToDisplay();
    auto observer = connectToDisplay();
    if (!compositor || !observer) {
        GTEST_SKIP() << "no X display";
    }
    if (compositorOwnsSelection(observer.get())) {
        GTEST_SKIP() << "a compositor already runs on this display";
    }
    EXPECT_FALSE(compositorOwnsSelection(nullptr));

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor.get())).data;
    const xcb_window_t window = xcb_generate_id(compositor.get());
    xcb_create_window(compositor.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    static constexpr char name[] = "_NET_WM_CM_S0";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(compositor.get(), xcb_intern_atom(compositor.get(), 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    ASSERT_TRUE(atom);
    xcb_set_selection_owner(compositor.get(), window, atom->atom, XCB_CURRENT_TIME);
    // A round trip, so the server has handled the claim before the observer asks.
    free(xcb_get_input_focus_reply(compositor.get(), xcb_get_input_focus(compositor.get()), nullptr));
    EXPECT_TRUE(compositorOwnsSelection(observer.get()));

    xcb_destroy_window(compositor.get(), window);
    free(xcb_get_input_focus_reply(compositor.get(), xcb_get_input_focus(compositor.get()), nullptr));
    EXPECT_FALSE(compositorOwnsSelection(observer.get()));
}

}  // namespace
}  // namespace Pravio
