#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/base/ScreenRect.h"
#include "host/base/ScreenSize.h"
#include "host/capture/ScreenFrames.h"
#include "host/catalog/WindowListEntry.h"

namespace Pravio {

// A handle on another application's window through which it can be measured, moved and acted on.
// On X11 it is the client window's XID.
using WindowElement = std::uint32_t;

enum class WindowFlag { fullScreen, minimized, main };

// What the desktop offers for other applications' windows. Every frame is in global top-left
// coordinates and is the window's outer frame, decorations included. Calls block for at most their
// time-out (or a short default) and answer none or false when the desktop refuses. A setter returns
// once the window manager has carried the change out, or after a short wait when it doesn't, so a
// frame read right after it is the applied one: setters (and what calls them) run on the worker
// queue, never on the main one; readers may run on either.
class WindowControl {
public:
    virtual ~WindowControl() = default;

    // Whether this process may control other applications' windows at all.
    virtual bool isTrusted() = 0;

    // The windows of process `pid`, front first; none when the application can't be asked.
    virtual std::optional<std::vector<WindowElement>> windows(std::int32_t pid, double timeoutSeconds) = 0;
    virtual std::optional<WindowElement> focusedWindow(std::int32_t pid, double timeoutSeconds) = 0;

    virtual std::optional<ScreenPoint> position(WindowElement window) = 0;
    virtual std::optional<ScreenSize> size(WindowElement window) = 0;
    virtual std::optional<std::string> title(WindowElement window) = 0;
    virtual std::optional<bool> flag(WindowElement window, WindowFlag which) = 0;

    virtual bool setPosition(WindowElement window, ScreenPoint origin) = 0;
    virtual bool setSize(WindowElement window, ScreenSize size) = 0;
    virtual bool setFlag(WindowElement window, WindowFlag which, bool value) = 0;
    virtual bool raise(WindowElement window) = 0;
    // Asks the window to close the way its own close button would; false when it offers no such
    // way. Never ends the application by force.
    virtual bool pressClose(WindowElement window) = 0;
    // Brings the application of process `pid` to the front.
    virtual bool activate(std::int32_t pid) = 0;

    virtual std::optional<ScreenRect> windowBounds(std::uint32_t windowNumber) = 0;
    // Every on-screen window except desktop elements, front to back; none when the list can't be read.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
    // The displays, the main one first.
    virtual std::vector<ScreenFrames> screens() = 0;
};

}  // namespace Pravio
