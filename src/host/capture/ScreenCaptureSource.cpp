/*
 * Turns a window or display into a running capture stream and passes its pictures on. The two
 * factories settle the filter and crop, and start builds the configuration from them, makes the
 * stream and publishes it in stream_ before starting it. From then on samples and stop reports
 * come back through the delegate methods, which act only while the reporting stream is still the
 * one in stream_. Clearing that field, in stop or on a stop report, is what ends delivery to the
 * callbacks. The mutex guards only this pointer and is released before the stream or a callback is
 * called.
 */
#include "host/capture/ScreenCaptureSource.h"

#include <boost/asio/post.hpp>
#include <cmath>
#include <string>

#include "host/capture/CaptureError.h"
#include "shared/base/Log.h"
#include "shared/base/ThreadPool.h"

namespace Pravio {
namespace {

// Rounds towards zero for the log line only, so 10.9 reads 10 and -0.5 reads 0; the configured
// crop keeps its fractions.
int truncated(double value) {
    return static_cast<int>(std::trunc(value));
}

}  // namespace

std::shared_ptr<ScreenCaptureSource> ScreenCaptureSource::ofWindow(
    std::shared_ptr<CaptureService> service, const ShareableWindow& window,
    const std::optional<ShareableDisplay>& display, ScreenRect frame, int fps, int width, int height) {
    CaptureFilter filter;
    filter.window = window;
    std::optional<ScreenRect> crop;
    if (display) {
        filter.kind = CaptureFilter::Kind::windowOnDisplay;
        filter.display = display;
        // Global coordinates become display-relative ones: a window at x 2020 on a display
        // starting at x 1920 gets a crop at x 100. A window reaching past the display's left or
        // top edge gets a negative origin, which is passed on unclamped.
        crop = ScreenRect{frame.minX() - display->frame.minX(), frame.minY() - display->frame.minY(),
                          frame.width, frame.height};
    } else {
        filter.kind = CaptureFilter::Kind::window;
    }
    return std::shared_ptr<ScreenCaptureSource>(
        new ScreenCaptureSource(std::move(service), std::move(filter), fps, width, height, true, crop));
}

std::shared_ptr<ScreenCaptureSource> ScreenCaptureSource::ofDisplay(
    std::shared_ptr<CaptureService> service, const ShareableDisplay& display,
    std::vector<ShareableApplication> excludingApplications, int fps, int width, int height) {
    CaptureFilter filter;
    filter.kind = CaptureFilter::Kind::display;
    filter.display = display;
    filter.excludedApplications = std::move(excludingApplications);
    return std::shared_ptr<ScreenCaptureSource>(new ScreenCaptureSource(
        std::move(service), std::move(filter), fps, width, height, false, std::nullopt));
}

ScreenCaptureSource::ScreenCaptureSource(std::shared_ptr<CaptureService> service, CaptureFilter filter,
                                         int fps, int width, int height, bool isWindow,
                                         std::optional<ScreenRect> displayCrop)
    : service_(std::move(service)),
      filter_(std::move(filter)),
      fps_(fps),
      width_(width),
      height_(height),
      isWindow_(isWindow),
      queue_(std::make_shared<SerialQueue>("pravio.capture")),
      displayCrop_(displayCrop) {}

ScreenCaptureSource::~ScreenCaptureSource() {
    // The last holder may be a sample delivery running on our own queue; a queue can't join its
    // own thread, so it is let go from another one.
    if (queue_->isCurrent()) {
        // Moving the pointer out leaves queue_ null, so the member's own destruction does nothing
        // here and this reference is dropped on a pool thread.
        boost::asio::post(globalPool(), [queue = std::move(queue_)]() mutable { queue.reset(); });
    }
}

void ScreenCaptureSource::start(Completion completion) {
    CaptureConfiguration config;
    config.width = width_;
    config.height = height_;
    config.minimumFrameIntervalScale = fps_;
    config.queueDepth = 5;
    config.showsCursor = false;
    config.pixelFormat = preferredFormat;
    config.takenWhenAsked = asksForPictures;
    // Three cases: a window without a crop is scaled to fit, a window with one is cut out of its
    // display, and a whole display keeps the defaults for all these settings.
    if (!displayCrop_) {
        if (isWindow_) {
            config.ignoreShadowsSingleWindow = true;
            config.scalesToFit = true;
        }
    } else {
        config.sourceRect = displayCrop_;
        config.ignoreShadowsDisplay = true;
        config.opaqueBlackBackground = true;
        config.includeChildWindows = false;
        log("Capture: window by display, crop " + std::to_string(truncated(displayCrop_->x)) + "," +
            std::to_string(truncated(displayCrop_->y)) + " " +
            std::to_string(truncated(displayCrop_->width)) + "\u00d7" +
            std::to_string(truncated(displayCrop_->height)));
    }
    // Kept because updateCrop later sends the whole configuration again with just the source
    // rectangle changed.
    config_ = config;
    log("Capture: creating stream " + std::to_string(config.width) + "\u00d7" +
        std::to_string(config.height));

    std::shared_ptr<ScreenCaptureSource> self =
        std::static_pointer_cast<ScreenCaptureSource>(shared_from_this());
    // The stream takes the source as a weak pointer, so a running stream doesn't keep its source
    // alive.
    std::shared_ptr<CaptureStream> stream = service_->makeStream(filter_, config, self);
    if (!stream) {
        completion(CaptureError::failedToStart);
        return;
    }
    if (std::error_code error = stream->addOutput(queue_)) {
        completion(error);
        return;
    }
    {
        // Must come before startCapture: a sample that arrives while stream_ is still empty fails
        // isCurrent and is dropped.
        std::lock_guard lock(streamMutex_);
        stream_ = stream;
    }
    log("Capture: starting");
    stream->startCapture([completion = std::move(completion)](std::error_code error) {
        log(error ? "Capture: started " + error.message() : std::string("Capture: started ok"));
        completion(error);
    });
}

void ScreenCaptureSource::stop() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(streamMutex_);
        // Emptying the field under the lock makes samples already on their way stale at once, and
        // a second stop finds nothing to do. The stream is stopped after the lock is released,
        // since a delivery running meanwhile needs the same lock in isCurrent.
        stream = std::move(stream_);
    }
    if (stream) {
        stream->stopCapture();
    }
}

void ScreenCaptureSource::updateCrop(ScreenRect rect) {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(streamMutex_);
        stream = stream_;
    }
    // Without a crop this is a whole display or a window captured on its own, and without a
    // configuration or stream there is no running capture to move.
    if (!displayCrop_ || !config_ || !stream) {
        return;
    }
    displayCrop_ = rect;
    config_->sourceRect = rect;
    stream->updateConfiguration(*config_);
}

void ScreenCaptureSource::askForPicture() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(streamMutex_);
        stream = stream_;
    }
    if (stream) {
        stream->askForPicture();
    }
}

bool ScreenCaptureSource::isCurrent(const CaptureStream& stream) {
    std::lock_guard lock(streamMutex_);
    // Compares addresses only; once stream_ is empty no stream is current.
    return stream_.get() == &stream;
}

void ScreenCaptureSource::sampleCaptured(const CaptureStream& stream, CaptureSample sample) {
    if (!isCurrent(stream)) {
        return;
    }
    const bool working = sample.result == CaptureResult::success;
    // A change is worth a line, except the first working picture.
    if (sample.result != lastResult_) {
        // With no earlier sample a first success stays silent, while a first temporaryError logs
        // "suspended". The success after that logs "working", and repeats of either result log
        // nothing.
        if (lastResult_ || !working) {
            log(std::string("Capture: frame status ") + (working ? "working" : "suspended"));
        }
        lastResult_ = sample.result;
    }
    if (working && sample.image && onFrame) {
        onFrame(std::move(sample.image));
    }
}

void ScreenCaptureSource::captureStopped(const CaptureStream& stream, std::error_code error) {
    {
        // Comparing and clearing under one lock lets either stop or this report take the stream,
        // not both, so a stop that came first also suppresses onStopped.
        std::lock_guard lock(streamMutex_);
        if (stream_.get() != &stream) {
            return;
        }
        stream_.reset();
    }
    log("Capture stopped: " + error.message());
    if (onStopped) {
        onStopped(isWindow_ ? "windowClosed" : "displayRemoved");
    }
}

}  // namespace Pravio
