#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/capture/CaptureStream.h"
#include "shared/base/CancelHandle.h"

namespace Pravio::X11 {

class X11DisplayCapture;
class ScaledPictures;

// One stream of a display, fed by the display's shared capture, which paces it at its rate. It keeps
// its own bound on the pictures its consumer may hold and its own scaling from the monitor's size to
// the stream's; a picture that can't leave yet waits, and a newer one takes its place.
class X11DisplayStream final : public CaptureStream, public std::enable_shared_from_this<X11DisplayStream> {
public:
    static std::shared_ptr<X11DisplayStream> make(std::shared_ptr<X11DisplayCapture> capture,
                                                  CaptureConfiguration configuration,
                                                  std::weak_ptr<CaptureStreamDelegate> delegate);
    ~X11DisplayStream() override;

    std::error_code addOutput(std::shared_ptr<SerialQueue> queue) override;
    void startCapture(Completion completion) override;
    void stopCapture() override;
    void updateConfiguration(const CaptureConfiguration& configuration) override;
    void askForPicture() override;

    // From the capture, on the sample queue.
    void started(std::error_code error);
    // `scaled` is shared by every stream offered this picture.
    void offer(PixelBuffer picture, std::shared_ptr<ScaledPictures> scaled);
    void ended(std::error_code error);

private:
    X11DisplayStream(std::shared_ptr<X11DisplayCapture> capture, CaptureConfiguration configuration,
                     std::weak_ptr<CaptureStreamDelegate> delegate);

    void deliverPending();
    void retryAfter(SerialQueue::Clock::duration delay);
    double frameRate() const;
    bool hasRoom();
    PixelBuffer scaled(const PixelBuffer& picture, ScaledPictures& shared) const;
    void deliver(CaptureSample sample);

    const CaptureConfiguration initial_;
    const std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::weak_ptr<SerialQueue> queue_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> fps_;
    std::mutex mutex_;  // guards capture_, completion_ and retry_ against the main thread
    std::shared_ptr<X11DisplayCapture> capture_;
    Completion completion_;
    CancelHandle retry_;

    // The sample queue only from here on.
    PixelBuffer pending_;
    std::shared_ptr<ScaledPictures> pendingScaled_;
    std::vector<PixelBuffer> delivered_;  // our copies of pictures the consumer may still hold
};

}  // namespace Pravio::X11
