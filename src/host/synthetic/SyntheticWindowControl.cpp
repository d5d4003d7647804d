/*
 * Answers window questions from the synthetic host's current state and passes resizes on to it.
 * Each lookup goes through the host again and nothing is cached here, so a window that is no
 * longer found simply gives none.
 */
#include "host/synthetic/SyntheticWindowControl.h"

#include "host/synthetic/SyntheticHost.h"

namespace Pravio {
namespace {

ScreenRect rect(const SyntheticWindow::Frame& frame) {
    return ScreenRect{frame.x, frame.y, frame.width, frame.height};
}

}  // namespace

SyntheticWindowControl::SyntheticWindowControl(std::shared_ptr<SyntheticHost> host)
    : host_(std::move(host)) {}

// None, unlike an empty list, says that windows can't be listed by process here; onScreenWindows()
// lists them.
std::optional<std::vector<WindowElement>> SyntheticWindowControl::windows(std::int32_t, double) {
    return std::nullopt;
}

std::optional<WindowElement> SyntheticWindowControl::focusedWindow(std::int32_t, double) {
    return std::nullopt;
}

std::optional<ScreenPoint> SyntheticWindowControl::position(WindowElement window) {
    const auto found = host_->findWindow(window);
    return found ? std::optional(ScreenPoint{found->frame.x, found->frame.y}) : std::nullopt;
}

std::optional<ScreenSize> SyntheticWindowControl::size(WindowElement window) {
    const auto found = host_->findWindow(window);
    return found ? std::optional(ScreenSize{found->frame.width, found->frame.height}) : std::nullopt;
}

std::optional<std::string> SyntheticWindowControl::title(WindowElement window) {
    const auto found = host_->findWindow(window);
    return found ? std::optional(found->title) : std::nullopt;
}

std::optional<bool> SyntheticWindowControl::flag(WindowElement, WindowFlag) {
    return std::nullopt;
}

bool SyntheticWindowControl::setPosition(WindowElement, ScreenPoint) {
    return false;
}

// True means only that the host returned a result. Because the host limits sizes, a request for
// 100 × 100 may end as 320 × 240, so read size() afterwards for the real one.
bool SyntheticWindowControl::setSize(WindowElement window, ScreenSize size) {
    return host_->resizeWindow(window, size.width, size.height).has_value();
}

bool SyntheticWindowControl::setFlag(WindowElement, WindowFlag, bool) {
    return false;
}

bool SyntheticWindowControl::raise(WindowElement) {
    return false;
}

bool SyntheticWindowControl::pressClose(WindowElement) {
    return false;
}

bool SyntheticWindowControl::activate(std::int32_t) {
    return false;
}

std::optional<ScreenRect> SyntheticWindowControl::windowBounds(std::uint32_t windowNumber) {
    const auto found = host_->findWindow(windowNumber);
    return found ? std::optional(rect(found->frame)) : std::nullopt;
}

// Keeps the host's order, which callers read as front to back. With no windows the answer is an
// empty list, never none.
std::optional<std::vector<WindowListEntry>> SyntheticWindowControl::onScreenWindows() {
    std::vector<WindowListEntry> entries;
    for (const auto& window : host_->windows()) {
        entries.push_back(WindowListEntry{.layer = 0, .bounds = rect(window->frame), .number = window->id});
    }
    return entries;
}

// Both rectangles are the same because nothing on this display, such as a menu bar or dock, takes
// space from windows.
std::vector<ScreenFrames> SyntheticWindowControl::screens() {
    const ScreenRect display = rect(host_->display());
    return {ScreenFrames{.frame = display, .visibleFrame = display}};
}

}  // namespace Pravio
