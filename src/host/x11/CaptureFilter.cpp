/*
 * Chooses what a capture shows from the records its target carries.
 */
#include "host/x11/CaptureFilter.h"

namespace Pravio::X11 {

std::optional<CaptureFilter> CaptureFilter::of(const CaptureTarget& target) {
    CaptureFilter filter;
    if (target.windowID()) {
        // A window that is named but has no record gives none, even when a display is there, so
        // the whole display is never shown in its place.
        if (!target.window) {
            return std::nullopt;
        }
        filter.window = target.window;
        filter.display = target.display;
        filter.kind = target.display ? Kind::windowOnDisplay : Kind::window;
        return filter;
    }
    if (!target.display) {
        return std::nullopt;
    }
    filter.kind = Kind::display;
    filter.display = target.display;
    filter.excludedApplications = target.excludedApplications;
    return filter;
}

}  // namespace Pravio::X11
