#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/base/ScreenRect.h"
#include "host/capture/ShareableContent.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {

// The platform layer under ScreenCaptureSource: a content filter, a stream configuration, a
// running stream with per-sample status, and a stop report. The X11 realisation lives in
// host/x11; tests may put their own underneath.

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
};

struct CaptureConfiguration {
    int width = 0;  // pixels of every delivered picture
    int height = 0;
    int minimumFrameIntervalScale = 60;  // at most one picture per 1/scale s
    int queueDepth = 5;                  // delivered pictures the consumer may hold at once
    bool showsCursor = false;
    bool ignoreShadowsSingleWindow = false;
    bool scalesToFit = false;  // a single window keeps its aspect inside the picture
    bool ignoreShadowsDisplay = false;
    bool includeChildWindows = true;
    std::optional<ScreenRect> sourceRect;  // points, relative to the display's top left
    bool opaqueBlackBackground = false;
    // I420 costs less to scale than BGRA and is what the encoders take; a picture that needs
    // letterboxing may still come as BGRA. I420 pictures carry no alpha.
    PixelFormat pixelFormat = PixelFormat::bgra;
    // Pictures are taken only when the consumer asks for one (askForPicture); a stream may ignore it.
    bool takenWhenAsked = false;
};

// What one capture attempt gave. A failure that ends capture (the window or display is gone, the
// server went away) is no sample: it is the stream's stop report with its CaptureError.
enum class CaptureResult {
    success,         // a picture comes with the sample
    temporaryError,  // no picture for now (the window is unmapped); capture goes on
};

struct CaptureSample {
    CaptureResult result = CaptureResult::success;
    PixelBuffer image;  // at the configured size, present with successful samples
};

class CaptureStream;

// Receives what a stream reports. The stream holds it weakly.
class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    // On the sample queue given to addOutput.
    virtual void sampleCaptured(const CaptureStream& stream, CaptureSample sample) = 0;
    // On the sample queue; the stream delivers nothing afterwards.
    virtual void captureStopped(const CaptureStream& stream, std::error_code error) = 0;
};

class CaptureStream {
public:
    using Completion = std::function<void(std::error_code)>;
    virtual ~CaptureStream() = default;

    // Samples will be delivered on `queue`. An error means the stream can't deliver at all.
    virtual std::error_code addOutput(std::shared_ptr<SerialQueue> queue) = 0;
    // The completion runs on the sample queue once capture runs or failed to start.
    virtual void startCapture(Completion completion) = 0;
    // Nothing is delivered or reported once this returns, apart from work already running.
    virtual void stopCapture() = 0;
    virtual void updateConfiguration(const CaptureConfiguration& configuration) = 0;
    // Any thread: the consumer can take a picture now.
    virtual void askForPicture() {}
};

// Makes streams; one per platform, shared by every source.
class CaptureService {
public:
    virtual ~CaptureService() = default;
    virtual std::shared_ptr<CaptureStream> makeStream(CaptureFilter filter,
                                                      CaptureConfiguration configuration,
                                                      std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

}  // namespace Pravio
