#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/control/WindowControl.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// Other clients' windows through the window manager (EWMH and ICCCM). A window element is the
// client window's XID, the same number the catalog uses; its frame is the client's rectangle grown
// by _NET_FRAME_EXTENTS, on the root window. Moves, resizes and state changes are requests to the
// window manager; each setter waits (up to a second) until the manager has carried it out, so a
// frame read afterwards is the applied one. Close uses the window's WM_DELETE_WINDOW protocol and
// nothing else: a client is never killed. X has no per-request time-out, so the ones the callers
// pass are not needed; a round trip to the server is the longest any reading call waits. Any
// thread; the setters wait, so never on the main queue.
class X11WindowControl final : public WindowControl {
public:
    // None when the display can't be reached.
    static std::unique_ptr<X11WindowControl> open(const char* display = nullptr);

    bool isTrusted() override { return true; }
    std::optional<std::vector<WindowElement>> windows(std::int32_t pid, double timeoutSeconds) override;
    std::optional<WindowElement> focusedWindow(std::int32_t pid, double timeoutSeconds) override;
    std::optional<ScreenPoint> position(WindowElement window) override;
    std::optional<ScreenSize> size(WindowElement window) override;
    std::optional<std::string> title(WindowElement window) override;
    std::optional<bool> flag(WindowElement window, WindowFlag which) override;
    bool setPosition(WindowElement window, ScreenPoint origin) override;
    bool setSize(WindowElement window, ScreenSize size) override;
    bool setFlag(WindowElement window, WindowFlag which, bool value) override;
    bool raise(WindowElement window) override;
    bool pressClose(WindowElement window) override;
    bool activate(std::int32_t pid) override;
    std::optional<ScreenRect> windowBounds(std::uint32_t windowNumber) override;
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::vector<ScreenFrames> screens() override;

private:
    explicit X11WindowControl(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}

    std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, std::string_view property,
                                                        xcb_atom_t type, std::uint32_t count = 1024);
    std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::vector<xcb_window_t> clientsFrontFirst();
    std::optional<std::int32_t> pidOf(xcb_window_t window);
    std::optional<ScreenRect> frameOf(xcb_window_t window);
    bool hasState(xcb_window_t window, std::string_view state);
    bool isActive(xcb_window_t window);
    void sendToRoot(xcb_window_t window, std::string_view type, std::array<std::uint32_t, 5> data);
    void moveResize(xcb_window_t window, std::uint32_t flags, const ScreenRect& frame);
    bool waitUntil(const std::function<bool()>& applied);

    std::unique_ptr<X11Connection> connection_;
};

}  // namespace Pravio::X11
