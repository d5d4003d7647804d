#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/x11/X11Connection.h"

namespace Pravio::X11::Testing {

// A plain top-level window on a connection of its own that records what reaches it: input,
// focus, structure changes and the window manager's close request. Waits are bounded.
class ControlTestWindow {
public:
    struct Options {
        std::int16_t x = 200, y = 200;
        std::uint16_t width = 400, height = 300;
        std::string title = "Pravio control test";
        bool acceptsDelete = true;   // lists WM_DELETE_WINDOW in WM_PROTOCOLS
        std::string type{};          // a _NET_WM_WINDOW_TYPE_* atom name, or none
        bool above = false;          // asks to be kept above ordinary windows
        std::uint32_t strutTop = 0;  // reserves this much of the top edge, like a panel
        bool fixedSize = false;      // its least and greatest size are its size: no resize is applied
    };

    explicit ControlTestWindow(Options options);
    ControlTestWindow() : ControlTestWindow(Options{}) {}
    // Destroys the window and waits until the window manager has let go of it, so a window of the
    // next test that gets the same XID is never taken for this one.
    ~ControlTestWindow();

    xcb_window_t id() const { return window_; }
    X11Connection& connection() { return *connection_; }

    // The window's inside in root coordinates.
    struct Rect {
        int x, y, width, height;
    };
    Rect rootRect();

    // Gives the window the keyboard focus and waits until it has it.
    bool focus();

    // Waits up to `timeout` for an event that `match` accepts; events before it are dropped.
    using Event = Reply<xcb_generic_event_t>;
    Event waitFor(const std::function<bool(const xcb_generic_event_t&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Every event that arrives within `quiet` after the last one.
    std::vector<Event> collect(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

    // The keysym a key event stands for, by its shift state, on the current keyboard mapping.
    std::uint32_t keysymOf(const xcb_key_press_event_t& event);

    bool deleteRequested() const { return deleteRequested_; }
    void destroy();
    std::vector<xcb_atom_t> netState();

private:
    bool managed();
    Event nextEvent(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<X11Connection> connection_;
    xcb_window_t window_ = XCB_NONE;
    bool deleteRequested_ = false;
};

// Waits until `condition` holds, checking every few milliseconds for at most `timeout` (a bound for
// a broken test only: X tests run side by side, each window manager as busy as the machine).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace Pravio::X11::Testing
