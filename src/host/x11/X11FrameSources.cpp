#include "host/x11/X11FrameSources.h"

#include "host/capture/ScreenCaptureSource.h"

namespace Pravio::X11 {

std::shared_ptr<FrameSource> X11FrameSources::makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                              int height) {
    if (!service_) {
        return nullptr;
    }
    if (target.windowID()) {
        if (!target.window) {
            return nullptr;
        }
        return ScreenCaptureSource::ofWindow(service_, *target.window, target.display, target.rect, fps,
                                             width, height);
    }
    if (!target.display) {
        return nullptr;
    }
    return ScreenCaptureSource::ofDisplay(service_, *target.display, target.excludedApplications, fps, width,
                                          height);
}

}  // namespace Pravio::X11
