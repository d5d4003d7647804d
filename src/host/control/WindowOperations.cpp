/*
 * Matches a window the catalog knows against the windows its process reports, then measures,
 * resizes or acts on the closest one. axWindow is the common way in: it hands process, title and
 * last known frame to findAXWindow, and fitWindow and performWindowAction work on the handle it
 * returns. The match is made afresh on each call, so an outdated frame in ControlledWindow can
 * leave the search empty. fitWindow then returns none, and an action leaves the window untouched.
 */
#include "host/control/WindowOperations.h"

#include <algorithm>
#include <cmath>

namespace Pravio {
namespace {

constexpr double findTimeout = 1.0;
constexpr double focusTimeout = 0.3;
// Exclusive bound on the score in findAXWindow, which sums the differences of all four frame
// values. A window off by 16.4 in total passes with a matching title (15.9); one off by 16 without
// it does not.
constexpr double candidateLimit = 16;
constexpr double titleBonus = 0.5;
constexpr double focusLimit = 8;

double distance(const ScreenRect& a, const ScreenRect& b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.width - b.width) +
           std::abs(a.height - b.height);
}

}  // namespace

std::optional<ScreenRect> windowBounds(WindowControl& control, std::uint32_t windowNumber) {
    return control.windowBounds(windowNumber);
}

std::optional<ScreenRect> axFrame(WindowControl& control, WindowElement window) {
    const auto origin = control.position(window);
    const auto size = control.size(window);
    if (!origin || !size) {
        return std::nullopt;
    }
    return ScreenRect{origin->x, origin->y, size->width, size->height};
}

bool axBool(WindowControl& control, WindowElement window, WindowFlag which) {
    return control.flag(window, which).value_or(false);
}

std::optional<WindowElement> findAXWindow(WindowControl& control, std::int32_t pid, std::string_view title,
                                          const ScreenRect& frame) {
    if (!control.isTrusted()) {
        return std::nullopt;
    }
    const auto windows = control.windows(pid, findTimeout);
    if (!windows) {
        return std::nullopt;
    }
    std::optional<WindowElement> best;
    double bestScore = 0;
    for (const WindowElement window : *windows) {
        const auto current = axFrame(control, window);
        if (!current) {
            continue;
        }
        double score = distance(*current, frame);
        if (const auto name = control.title(window); name && *name == title) {
            score -= titleBonus;
        }
        // An exact frame with the right title scores -0.5, so bestScore means nothing until best
        // is set. On equal scores the earlier window stays, the one further in front.
        if (score < candidateLimit && (!best || score < bestScore)) {
            best = window;
            bestScore = score;
        }
    }
    return best;
}

void setAXFrame(WindowControl& control, WindowElement window, const ScreenRect& frame) {
    control.setPosition(window, {frame.x, frame.y});
    control.setSize(window, {frame.width, frame.height});
    control.setPosition(window, {frame.x, frame.y});
}

std::optional<WindowElement> axWindow(WindowControl& control, const ControlledWindow& window) {
    if (!window.pid) {
        return std::nullopt;
    }
    return findAXWindow(control, *window.pid, window.title.value_or(""), window.frame);
}

std::optional<FrameChange> fitWindow(WindowControl& control, const ControlledWindow& window, double width,
                                     double height) {
    const auto element = axWindow(control, window);
    if (!element) {
        return std::nullopt;
    }
    const auto current = axFrame(control, *element);
    if (!current) {
        return std::nullopt;
    }
    if (axBool(control, *element, WindowFlag::fullScreen)) {
        return std::nullopt;
    }
    const std::vector<ScreenFrames> screens = control.screens();
    // The window's middle decides, so a window across two displays is fitted to one of them. A
    // middle outside every display falls back to the main one.
    const ScreenPoint middle{current->midX(), current->midY()};
    const ScreenFrames* screen = nullptr;
    for (const auto& candidate : screens) {
        if (candidate.frame.contains(middle)) {
            screen = &candidate;
            break;
        }
    }
    if (!screen && !screens.empty()) {
        screen = &screens.front();
    }
    // A size no window can take (none, negative, not a number) never reaches the desktop: at least
    // one point a side, at most what the screen offers; NaN keeps the current size.
    const auto sane = [](double wanted, double current) {
        // std::max alone would let NaN through, since comparisons with it are false.
        return std::isnan(wanted) ? current : std::max(wanted, 1.0);
    };
    width = sane(width, current->width);
    height = sane(height, current->height);
    ScreenRect fitted{current->x, current->y, width, height};
    if (screen) {
        const ScreenRect& visible = screen->visibleFrame;
        fitted.width = std::max(1.0, std::min(width, visible.width));
        fitted.height = std::max(1.0, std::min(height, visible.height));
        // Moves left only as far as the right edge needs: at x 1000 and 600 wide, on an area
        // ending at 1440, the window goes to 840.
        if (current->x + fitted.width > visible.maxX()) {
            fitted.x = visible.maxX() - fitted.width;
        }
        if (current->y + fitted.height > visible.maxY()) {
            fitted.y = visible.maxY() - fitted.height;
        }
        // Brings back a window that begins left of or above the visible area.
        fitted.x = std::max(fitted.x, visible.minX());
        fitted.y = std::max(fitted.y, visible.minY());
    }
    // One point of size difference counts as fitted, but the origin must match exactly. No setter
    // is called then, and both returned frames are equal.
    if (std::abs(fitted.width - current->width) <= 1 && std::abs(fitted.height - current->height) <= 1 &&
        fitted.x == current->x && fitted.y == current->y) {
        return FrameChange{*current, *current};
    }
    setAXFrame(control, *element, fitted);
    // The window may settle on another size than asked, so its frame is read again; the requested
    // one stands in if that fails.
    return FrameChange{*current, axFrame(control, *element).value_or(fitted)};
}

std::optional<std::uint32_t> windowNumberAt(WindowControl& control, ScreenPoint point) {
    const auto entries = control.onScreenWindows();
    if (!entries) {
        return std::nullopt;
    }
    // Entries come front to back, so the first hit is the topmost. Entries on other layers are
    // passed over even where they cover the point.
    for (const auto& entry : *entries) {
        if (entry.layer == 0 && entry.bounds.contains(point)) {
            return entry.number;
        }
    }
    return std::nullopt;
}

bool isFocusedWindow(WindowControl& control, const ControlledWindow& window, const ScreenRect& frame) {
    if (!window.pid) {
        return false;
    }
    const auto focused = control.focusedWindow(*window.pid, focusTimeout);
    if (!focused) {
        return false;
    }
    const auto current = axFrame(control, *focused);
    // Compares frames only, within a tighter total than the search allows: two windows of one
    // process at the same place can't be told apart.
    return current && distance(*current, frame) < focusLimit;
}

void performWindowAction(WindowControl& control, std::string_view action, const ControlledWindow& window) {
    if (action == "focus") {
        if (!window.pid) {
            return;
        }
        // Needs only the process, so the application comes forward even when no window matches
        // below.
        control.activate(*window.pid);
        if (const auto element = axWindow(control, window)) {
            control.setFlag(*element, WindowFlag::main, true);
            control.raise(*element);
        }
    } else if (action == "close") {
        if (const auto element = axWindow(control, window)) {
            control.pressClose(*element);
        }
    } else if (action == "minimize") {
        if (const auto element = axWindow(control, window)) {
            control.setFlag(*element, WindowFlag::minimized, true);
        }
    } else if (action == "fullScreen") {
        if (const auto element = axWindow(control, window)) {
            // A toggle: a state that can't be read counts as off, so full screen is requested.
            control.setFlag(*element, WindowFlag::fullScreen,
                            !axBool(control, *element, WindowFlag::fullScreen));
        }
    }
}

}  // namespace Pravio
