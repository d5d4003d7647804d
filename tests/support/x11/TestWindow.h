#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/x11/X11Connection.h"

namespace Pravio::Testing {

// Waits up to `limit` for `done`, looking every few milliseconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(4));

// The colour the screen shows at (x, y), 0xRRGGBB; none when it can't be read.
std::optional<std::uint32_t> screenColour(X11::X11Connection& connection, int x, int y);

// A small top-level window of the test's own, filled with one colour by the server, placed where
// the test says (the window manager honours the position hint) and managed before the
// constructor returns. With `paintDelay` set, the server paints nothing: like most programs' windows
// it has no background, and a client of its own paints each exposed place that long after the
// exposure (a program a moment busy before it repaints).
class TestWindow {
public:
    struct Options {
        int x = 40;
        int y = 40;
        int width = 200;
        int height = 120;
        std::uint32_t colour = 0xFF0000;  // 0xRRGGBB
        std::string title = "Pravio test";
        std::uint32_t pid = 0;  // _NET_WM_PID; 0 leaves it unset
        std::string wmClass = std::string("pravio-test\0PravioTest\0", 23);
        std::string windowType{};  // an _NET_WM_WINDOW_TYPE_* atom name, or empty
        bool map = true;
        std::optional<std::chrono::milliseconds> paintDelay{};
    };
    explicit TestWindow(Options options);
    ~TestWindow();

    xcb_window_t id() const { return window_; }
    void fill(std::uint32_t colour);
    void setTitleProperty(std::string_view property, std::string_view type, std::string_view bytes);
    void map();
    void unmap();
    void destroy();
    void move(int x, int y);
    void activate();
    // True once the window manager lists the window.
    bool isManaged();
    bool isViewable();
    X11::X11Connection& connection() { return *connection_; }

private:
    void paint();

    std::unique_ptr<X11::X11Connection> connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    bool destroyed_ = false;
    // The painting client, when the window paints itself.
    std::chrono::milliseconds paintDelay_{};
    std::atomic<std::uint32_t> colour_{0};
    std::unique_ptr<X11::X11Connection> painter_;
    std::atomic<bool> painting_{false};
    std::thread painterThread_;
};

}  // namespace Pravio::Testing
