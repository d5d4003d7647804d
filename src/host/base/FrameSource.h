#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "host/base/LogShare.h"
#include "host/base/PixelBuffer.h"
#include "host/base/ScreenRect.h"

namespace Pravio {

// The base of every picture source: screen capture, the synthetic desktop, pushed frames.
// The owner sets both callbacks before start. onFrame runs on the source's own capture queue and
// the source keeps no reference to the buffer after the call; onStopped (with a reason word such
// as "windowClosed" or "displayRemoved") is called at most once, and never after stop().
class FrameSource : public std::enable_shared_from_this<FrameSource> {
public:
    using OnFrame = std::function<void(PixelBuffer)>;
    using OnStopped = std::function<void(std::string reason)>;
    using Completion = std::function<void(std::error_code)>;

    virtual ~FrameSource() = default;

    // Completes with no error once pictures flow, or with the error that prevented the start.
    virtual void start(Completion completion) { completion({}); }
    virtual void stop() {}
    // Moves the captured rectangle (display-relative points) of a capture that cuts a window out of
    // its display, after the window moved; other sources picture what they picture wherever it is.
    virtual void updateCrop(ScreenRect) {}
    // Any thread. The owner can take a picture now. A source whose owner asks (`asksForPictures`)
    // takes one only when asked, the newest state there is then; other sources go at their rate.
    virtual void askForPicture() {}

    OnFrame onFrame;
    OnStopped onStopped;
    // Set before start by an owner that takes I420 as well (an encoder); a source may keep BGRA.
    PixelFormat preferredFormat = PixelFormat::bgra;
    // Set before start by an owner that calls askForPicture whenever it can take one: a picture
    // made while the owner is busy would only be replaced before it is taken. A source may ignore it.
    bool asksForPictures = false;
    // Set before start: the share of the log of the client the pictures go to, for the source's
    // own lines; none: straight to the log.
    std::shared_ptr<LogShare> log;
};

}  // namespace Pravio
