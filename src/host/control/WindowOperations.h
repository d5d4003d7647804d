#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/control/WindowControl.h"

namespace Pravio {

// A captured window as the catalog knows it.
struct ControlledWindow {
    std::uint32_t windowID = 0;
    std::optional<std::int32_t> pid;  // the owning application's process; none without one
    ScreenRect frame;
    std::optional<std::string> title;
};

// The old frame and the frame the window has after a fit.
using FrameChange = std::pair<ScreenRect, ScreenRect>;

// Finding, measuring, moving and acting on other applications' windows. Main queue only.
std::optional<ScreenRect> windowBounds(WindowControl& control, std::uint32_t windowNumber);
// The window of `pid` closest to `frame` (title match counts half a point), when one is close enough.
std::optional<WindowElement> findAXWindow(WindowControl& control, std::int32_t pid, std::string_view title,
                                          const ScreenRect& frame);
std::optional<ScreenRect> axFrame(WindowControl& control, WindowElement window);
bool axBool(WindowControl& control, WindowElement window, WindowFlag which);
// Position, then size, then position again: a window shifted while resizing lands where asked.
void setAXFrame(WindowControl& control, WindowElement window, const ScreenRect& frame);
// Resizes a captured window towards width x height inside its screen's visible frame.
std::optional<FrameChange> fitWindow(WindowControl& control, const ControlledWindow& window, double width,
                                     double height);
std::optional<std::uint32_t> windowNumberAt(WindowControl& control, ScreenPoint point);
bool isFocusedWindow(WindowControl& control, const ControlledWindow& window, const ScreenRect& frame);
std::optional<WindowElement> axWindow(WindowControl& control, const ControlledWindow& window);
// "focus", "close", "minimize" or "fullScreen"; any other action does nothing.
void performWindowAction(WindowControl& control, std::string_view action, const ControlledWindow& window);

}  // namespace Pravio
