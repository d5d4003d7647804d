#pragma once

#include <optional>
#include <system_error>

#include "host/base/FrameSource.h"
#include "host/x11/CaptureConfiguration.h"
#include "host/x11/CaptureResult.h"

namespace Pravio::X11 {

// What an X11 capture, a display's or a window's alike, tells the log and its source's owner: how
// it starts, when pictures stop coming for now and come again, and why it stopped.
class CaptureReports {
public:
    // A window's capture ends with "windowClosed", a display's with "displayRemoved".
    explicit CaptureReports(bool window) : window_(window) {}

    // On the main queue, as a capture so configured starts. None when its pictures can't be made at
    // all: `completion` then had failedToStart. Otherwise the completion to hand the capture, which
    // notes how the start went before it calls `completion`.
    static FrameSource::Completion starting(const CaptureConfiguration& configuration,
                                            const FrameSource& source, FrameSource::Completion completion);
    // On the capture queue, for each result: a change is noted (apart from the first working
    // picture), and a successful result's picture goes to the source's onFrame.
    void sampled(FrameSource& source, CaptureResult result, PixelBuffer picture);
    // On the capture queue, once, for a stop the owner didn't ask for.
    void stopped(FrameSource& source, std::error_code error) const;

private:
    const bool window_;
    std::optional<CaptureResult> lastResult_;  // none before the first result
};

}  // namespace Pravio::X11
