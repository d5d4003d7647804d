/*
 * Turns a capture filter into a stream. Whole-display filters pass through a mutex-guarded map of
 * weak references, so requests with equal keys share one live capture; other filters go straight
 * to a window stream.
 */
#include "host/x11/X11CaptureService.h"

#include <algorithm>

#include "host/x11/X11CaptureStream.h"
#include "host/x11/X11DisplayCapture.h"
#include "host/x11/X11DisplayStream.h"

namespace Pravio::X11 {

std::shared_ptr<X11CaptureService> X11CaptureService::make(std::string display) {
    // The constructor is private, out of reach of std::make_shared.
    return std::shared_ptr<X11CaptureService>(new X11CaptureService(std::move(display)));
}

std::shared_ptr<CaptureStream> X11CaptureService::makeStream(CaptureFilter filter,
                                                             CaptureConfiguration configuration,
                                                             std::weak_ptr<CaptureStreamDelegate> delegate) {
    if (filter.kind == CaptureFilter::Kind::display && filter.display) {
        return X11DisplayStream::make(displayCapture(filter), configuration, std::move(delegate));
    }
    return X11CaptureStream::make(display_, std::move(filter), configuration, std::move(delegate));
}

std::shared_ptr<X11DisplayCapture> X11CaptureService::displayCapture(const CaptureFilter& filter) {
    std::string key = std::to_string(filter.display->displayID);
    for (const ShareableApplication& application : filter.excludedApplications) {
        // Display 3 without process 41, "a.b", gives "3\n41 a.b"; list order counts.
        key += '\n' + std::to_string(application.processID) + ' ' + application.bundleIdentifier;
    }
    // Held through creation, so that two callers with one key can't both make a capture.
    std::lock_guard lock(mutex_);
    // Sweeps before `slot` is taken: a new slot is still empty and would be erased too.
    std::erase_if(captures_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<X11DisplayCapture>& slot = captures_[key];
    std::shared_ptr<X11DisplayCapture> capture = slot.lock();
    if (!capture) {
        capture = X11DisplayCapture::make(display_, *filter.display, filter.excludedApplications);
        slot = capture;
    }
    return capture;
}

std::size_t X11CaptureService::captureCount() {
    std::lock_guard lock(mutex_);
    // Expired entries stay until the next displayCapture call, so the map's size would overcount.
    return std::count_if(captures_.begin(), captures_.end(),
                         [](const auto& entry) { return !entry.second.expired(); });
}

}  // namespace Pravio::X11
