#pragma once

#include <optional>
#include <vector>

#include "host/capture/ShareableContent.h"
#include "host/stream/CaptureTarget.h"

namespace Pravio::X11 {

// What one capture shows, from the platform records its target names.
struct CaptureFilter {
    enum class Kind {
        display,          // a whole display, minus the windows of excludedApplications
        window,           // one window on its own, wherever it is
        windowOnDisplay,  // one window drawn alone over the display, cut out by a source rectangle
    };
    Kind kind = Kind::display;
    std::optional<ShareableWindow> window;
    std::optional<ShareableDisplay> display;
    std::vector<ShareableApplication> excludedApplications;

    // A window target with a display is drawn over it, one without is captured wherever it is;
    // none when the record the target's kind needs is missing.
    static std::optional<CaptureFilter> of(const CaptureTarget& target);
};

}  // namespace Pravio::X11
