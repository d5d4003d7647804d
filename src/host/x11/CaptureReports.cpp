/*
 * Stands between a capture and its source, writing log lines and passing on results. starting()
 * wraps the owner's completion, sampled() takes the results that follow and forwards their
 * pictures, and stopped() reports the end. The last result is the only state that changes; it lets
 * the log show changes rather than every frame.
 */
#include "host/x11/CaptureReports.h"

#include <cmath>
#include <string>

#include "host/capture/CaptureError.h"
#include "shared/base/Log.h"

namespace Pravio::X11 {
namespace {

std::string truncated(double value) {
    return std::to_string(static_cast<int>(std::trunc(value)));
}

}  // namespace

FrameSource::Completion CaptureReports::starting(const CaptureConfiguration& configuration,
                                                 const FrameSource& source,
                                                 FrameSource::Completion completion) {
    const std::shared_ptr<LogShare>& share = source.log;
    if (const std::optional<ScreenRect>& crop = configuration.sourceRect) {
        logWithin(share, "Capture: window by display, crop " + truncated(crop->x) + "," + truncated(crop->y) +
                             " " + truncated(crop->width) + "\u00d7" + truncated(crop->height));
    }
    logWithin(share, "Capture: creating stream " + std::to_string(configuration.width) + "\u00d7" +
                         std::to_string(configuration.height));
    // The owner hears of the failure before this returns, so a caller given null must not report
    // it again.
    if (!configuration.hasPictureSize()) {
        completion(CaptureError::failedToStart);
        return nullptr;
    }
    logWithin(share, "Capture: starting");
    // The wrapper holds its own share of the log, so it doesn't need `source` when the capture
    // answers.
    return [completion = std::move(completion), share](std::error_code error) {
        logWithin(share, error ? "Capture: started " + error.message() : std::string("Capture: started ok"));
        completion(error);
    };
}

void CaptureReports::sampled(FrameSource& source, CaptureResult result, PixelBuffer picture) {
    const bool working = result == CaptureResult::success;
    if (result != lastResult_) {
        // A first success passes in silence, but a first failure is logged.
        if (lastResult_ || !working) {
            logWithin(source.log,
                      std::string("Capture: frame status ") + (working ? "working" : "suspended"));
        }
        lastResult_ = result;
    }
    if (working && picture && source.onFrame) {
        source.onFrame(std::move(picture));
    }
}

// The error goes only to the log; the owner gets a fixed reason chosen by kind.
void CaptureReports::stopped(FrameSource& source, std::error_code error) const {
    logWithin(source.log, "Capture stopped: " + error.message());
    if (source.onStopped) {
        source.onStopped(window_ ? "windowClosed" : "displayRemoved");
    }
}

}  // namespace Pravio::X11
