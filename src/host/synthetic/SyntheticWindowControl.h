#pragma once

#include <memory>

#include "host/control/WindowControl.h"

namespace Pravio {

class SyntheticHost;

// Window control on the synthetic desktop, where a window's element is its own number: frames are
// read and sizes set on the synthetic host's windows at once. A size is capped at the display's
// and raised to at least 320 × 240, the origin staying. There are no processes, flags or moves
// here: those answer none or false. Main queue only.
class SyntheticWindowControl final : public WindowControl {
public:
    explicit SyntheticWindowControl(std::shared_ptr<SyntheticHost> host);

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
    // The synthetic windows, front first, all ordinary.
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    // The one synthetic display, all of it usable.
    std::vector<ScreenFrames> screens() override;

private:
    std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
