#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <future>
#include <memory>

#include "app/TrayPanelReader.h"
#include "host/x11/X11Connection.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/SerialQueue.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio {
namespace {

using X11::X11Connection;

xcb_window_t filledWindow(X11Connection& x, xcb_window_t parent, int left, int top, int width, int height,
                          std::uint32_t pixel) {
    xcb_connection_t* c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    return window;
}

// Everything asked so far has been done by the server.
void sync(X11Connection& x) {
    X11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

// The reader as the tray item runs it: asked and answered on a thread marked as the main queue's,
// where any question to the X server ends the test.
struct MarkedMain {
    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("test.main");
    std::shared_ptr<TrayPanelReader> reader;

    explicit MarkedMain(const std::string& display) {
        run([&] {
            BlockingCall::markMainThread();
            reader = TrayPanelReader::make(main, display);
        });
    }
    ~MarkedMain() {
        run([&] { reader.reset(); });
    }
    void run(const std::function<void()>& work) {
        std::promise<void> done;
        main->post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    TrayPanelReader::Answer read(std::uint32_t icon) {
        std::promise<TrayPanelReader::Answer> answer;
        run([&] {
            reader->read(icon, [&](const TrayPanelReader::Answer& a) {
                EXPECT_TRUE(main->isCurrent());
                answer.set_value(a);
            });
        });
        return answer.get_future().get();
    }
};

TEST(TrayPanelReader, ReadsTheIconsPlaceAndItsPanelOffTheMainQueue) {
    WatchTesting::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb didn't start";
    auto x = X11Connection::open(display.name().c_str());
    ASSERT_TRUE(x);
    // A panel along the top, and an icon in it at (100, 5).
    const xcb_window_t panel = filledWindow(*x, x->root(), 0, 0, 400, 30, 0x203040);
    const xcb_window_t icon = filledWindow(*x, panel, 100, 5, 22, 20, 0xff00ff);
    sync(*x);

    MarkedMain f(display.name());
    auto answer = f.read(icon);
    EXPECT_EQ(answer.icon, QRect(100, 5, 22, 20));
    EXPECT_EQ(answer.panel, QColor(0x20, 0x30, 0x40));
    EXPECT_FALSE(answer.trayForeground);

    answer = f.read(0);
    EXPECT_FALSE(answer.icon) << "a StatusNotifierItem has no window";
    EXPECT_FALSE(answer.panel);

    // A tray that announces its foreground: that colour, and the panel no longer read.
    xcb_connection_t* c = x->get();
    const xcb_window_t manager = filledWindow(*x, x->root(), 500, 500, 1, 1, 0);
    xcb_set_selection_owner(c, manager, x->atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    const std::uint32_t colours[12] = {0xffff, 0x8080, 0x0000};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, x->atom("_NET_SYSTEM_TRAY_COLORS"),
                        XCB_ATOM_CARDINAL, 32, 12, colours);
    sync(*x);
    answer = f.read(icon);
    EXPECT_EQ(answer.trayForeground, QColor::fromRgba64(0xffff, 0x8080, 0x0000));
    EXPECT_EQ(answer.icon, QRect(100, 5, 22, 20));
    EXPECT_FALSE(answer.panel);

    // A window the tray hasn't shown, or one that is gone, has no place.
    xcb_unmap_window(c, icon);
    sync(*x);
    EXPECT_FALSE(f.read(icon).icon);
    xcb_destroy_window(c, icon);
    sync(*x);
    EXPECT_FALSE(f.read(icon).icon);
}

}  // namespace
}  // namespace Pravio
