/*
 * Turns a filter into the settings of a capture: the size and rate are taken as given, and the
 * filter's kind decides the shadow, fit, background and crop settings, with the defaults kept for
 * a whole display.
 */
#include "host/x11/CaptureConfiguration.h"

namespace Pravio::X11 {

CaptureConfiguration CaptureConfiguration::of(const CaptureFilter& filter, ScreenRect frame, int fps,
                                              int width, int height) {
    CaptureConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameIntervalScale = fps;
    switch (filter.kind) {
        case CaptureFilter::Kind::display:
            break;
        case CaptureFilter::Kind::window:
            configuration.ignoreShadowsSingleWindow = true;
            configuration.scalesToFit = true;
            break;
        case CaptureFilter::Kind::windowOnDisplay: {
            const ScreenRect display = filter.display ? filter.display->frame : ScreenRect{};
            // The crop is relative to the display: a frame at (2020, 150) on a display starting at
            // (1920, 0) is cut out at (100, 150).
            configuration.sourceRect = ScreenRect{frame.minX() - display.minX(),
                                                  frame.minY() - display.minY(), frame.width, frame.height};
            configuration.ignoreShadowsDisplay = true;
            configuration.opaqueBlackBackground = true;
            configuration.includeChildWindows = false;
            break;
        }
    }
    return configuration;
}

}  // namespace Pravio::X11
