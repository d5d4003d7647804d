/*
 * Turns a capture target into a frame source: the target becomes a filter, and the filter's kind
 * picks a display source or a window source. A display source is handed this factory, so that it
 * can ask for a capture shared under the same key, while a window source gets just the display
 * name. A target that yields no filter gives null.
 */
#include "host/x11/X11FrameSources.h"

#include <algorithm>

#include "host/x11/CaptureConfiguration.h"
#include "host/x11/X11CaptureStream.h"
#include "host/x11/X11DisplayCapture.h"
#include "host/x11/X11DisplayStream.h"

namespace Pravio::X11 {

std::shared_ptr<X11FrameSources> X11FrameSources::make(std::string display) {
    return std::shared_ptr<X11FrameSources>(new X11FrameSources(std::move(display)));
}

std::shared_ptr<FrameSource> X11FrameSources::makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                              int height) {
    std::optional<CaptureFilter> filter = CaptureFilter::of(target);
    if (!filter) {
        return nullptr;
    }
    const CaptureConfiguration configuration =
        CaptureConfiguration::of(*filter, target.rect, fps, width, height);
    if (filter->kind == CaptureFilter::Kind::display) {
        return X11DisplayStream::make(shared_from_this(), std::move(*filter), configuration);
    }
    return X11CaptureStream::make(display_, std::move(*filter), configuration);
}

std::shared_ptr<X11DisplayCapture> X11FrameSources::displayCapture(const CaptureFilter& filter) {
    std::string key = std::to_string(filter.display->displayID);
    // The order of the applications counts: display 5 without process 812 named "a.b" gives
    // "5\n812 a.b".
    for (const ShareableApplication& application : filter.excludedApplications) {
        key += '\n' + std::to_string(application.processID) + ' ' + application.bundleIdentifier;
    }
    std::lock_guard lock(mutex_);
    // Must come before the lookup: a slot that `captures_[key]` has just created is empty, so it
    // counts as expired and would be erased while `slot` still refers to it.
    std::erase_if(captures_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<X11DisplayCapture>& slot = captures_[key];
    std::shared_ptr<X11DisplayCapture> capture = slot.lock();
    if (!capture) {
        // Made under the lock, so two sources starting together can't each create a capture for
        // one key.
        capture = X11DisplayCapture::make(display_, *filter.display, filter.excludedApplications);
        slot = capture;
    }
    return capture;
}

std::size_t X11FrameSources::captureCount() {
    std::lock_guard lock(mutex_);
    return std::count_if(captures_.begin(), captures_.end(),
                         [](const auto& entry) { return !entry.second.expired(); });
}

}  // namespace Pravio::X11
