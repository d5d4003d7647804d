#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "host/base/FrameSource.h"
#include "host/base/PixelBuffer.h"
#include "host/x11/CaptureConfiguration.h"
#include "host/x11/CaptureFilter.h"
#include "host/x11/CaptureReports.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/SerialQueue.h"

namespace Pravio::X11 {

class X11DisplayCapture;
class X11FrameSources;
class ScaledPictures;

// The frame source of one display, fed by the display's shared capture, which it joins as it starts
// and which paces it at its rate. It keeps its own bound on the pictures its consumer may hold and
// its own scaling from the monitor's size to the source's; a picture that can't leave yet waits, and
// a newer one takes its place. Made, started and stopped on the main queue; pictures and the stop
// report come on the source's own "pravio.capture" queue. Not reusable: one start, then stop or a
// stop report.
class X11DisplayStream final : public FrameSource {
public:
    // None without a display in `filter`.
    static std::shared_ptr<X11DisplayStream> make(std::shared_ptr<X11FrameSources> sources,
                                                  CaptureFilter filter, CaptureConfiguration configuration);
    ~X11DisplayStream() override;

    void start(Completion completion) override;
    void stop() override;
    void askForPicture() override;

    // From the capture, on the source's queue.
    void started(std::error_code error);
    // `scaled` is shared by every stream offered this picture.
    void offer(PixelBuffer picture, std::shared_ptr<ScaledPictures> scaled);
    void ended(std::error_code error);

private:
    X11DisplayStream(std::shared_ptr<X11FrameSources> sources, CaptureFilter filter,
                     CaptureConfiguration configuration);

    void deliverPending();
    void retryAfter(SerialQueue::Clock::duration delay);
    double frameRate() const;
    bool hasRoom();
    PixelBuffer scaled(const PixelBuffer& picture, ScaledPictures& shared) const;
    std::weak_ptr<X11DisplayStream> weakSelf();

    const std::shared_ptr<SerialQueue> queue_;  // declared first: it goes last
    const std::shared_ptr<X11FrameSources> sources_;
    const CaptureFilter filter_;
    const CaptureConfiguration configuration_;  // the format is preferredFormat, read at start
    std::atomic<bool> stopped_{false};
    const int fps_;
    std::mutex mutex_;  // guards capture_, completion_ and retry_ against the main thread
    std::shared_ptr<X11DisplayCapture> capture_;
    Completion completion_;
    CancelHandle retry_;

    // The source's queue only from here on.
    CaptureReports reports_{false};
    PixelBuffer pending_;
    std::shared_ptr<ScaledPictures> pendingScaled_;
    std::vector<PixelBuffer> delivered_;  // our copies of pictures the consumer may still hold
};

}  // namespace Pravio::X11
