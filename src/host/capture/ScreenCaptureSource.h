#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "host/base/FrameSource.h"
#include "host/base/ScreenRect.h"
#include "host/capture/CaptureStream.h"
#include "host/capture/ShareableContent.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {

// Captures a real display or one window through the platform's CaptureService. Construction,
// start, stop and updateCrop run on the main thread; samples arrive on the source's own
// "pravio.capture" queue, where onFrame is called; the start completion and onStopped come from
// that queue too, so receivers move to the main queue before touching their own state.
// Not reusable: one start, then stop or a stop report.
class ScreenCaptureSource final : public FrameSource, public CaptureStreamDelegate {
public:
    // With a display the window is drawn alone over it and cut out by a crop relative to the
    // display's top left; without one the window is captured wherever it is, scaled to fit.
    static std::shared_ptr<ScreenCaptureSource> ofWindow(std::shared_ptr<CaptureService> service,
                                                         const ShareableWindow& window,
                                                         const std::optional<ShareableDisplay>& display,
                                                         ScreenRect frame, int fps, int width, int height);
    static std::shared_ptr<ScreenCaptureSource> ofDisplay(
        std::shared_ptr<CaptureService> service, const ShareableDisplay& display,
        std::vector<ShareableApplication> excludingApplications, int fps, int width, int height);
    ~ScreenCaptureSource() override;

    void start(Completion completion) override;
    void stop() override;
    // Moves the captured rectangle of a running window-by-display capture (display-relative
    // points); does nothing for any other capture.
    void updateCrop(ScreenRect rect) override;
    void askForPicture() override;

    const CaptureFilter& filter() const { return filter_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int fps() const { return fps_; }
    bool isWindow() const { return isWindow_; }
    std::optional<ScreenRect> displayCrop() const { return displayCrop_; }
    const std::optional<CaptureConfiguration>& config() const { return config_; }

    // CaptureStreamDelegate, on the capture queue.
    void sampleCaptured(const CaptureStream& stream, CaptureSample sample) override;
    void captureStopped(const CaptureStream& stream, std::error_code error) override;

private:
    ScreenCaptureSource(std::shared_ptr<CaptureService> service, CaptureFilter filter, int fps, int width,
                        int height, bool isWindow, std::optional<ScreenRect> displayCrop);
    bool isCurrent(const CaptureStream& stream);

    const std::shared_ptr<CaptureService> service_;
    const CaptureFilter filter_;
    const int fps_;
    const int width_;
    const int height_;
    const bool isWindow_;
    std::shared_ptr<SerialQueue> queue_;
    std::optional<ScreenRect> displayCrop_;       // main thread
    std::optional<CaptureConfiguration> config_;  // main thread
    std::optional<CaptureResult> lastResult_;     // capture queue; none before the first sample

    // The current stream is the one shared field: samples and stop reports of any other stream
    // (an earlier, stopped one) are dropped by comparing against it.
    std::mutex streamMutex_;
    std::shared_ptr<CaptureStream> stream_;
};

}  // namespace Pravio
