#include "host/x11/X11DisplayStream.h"

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "host/capture/CaptureError.h"
#include "host/x11/ScaledPictures.h"
#include "host/x11/X11DisplayCapture.h"

namespace Pravio::X11 {
std::shared_ptr<X11DisplayStream> X11DisplayStream::make(std::shared_ptr<X11DisplayCapture> capture,
                                                         CaptureConfiguration configuration,
                                                         std::weak_ptr<CaptureStreamDelegate> delegate) {
    if (!capture || configuration.width <= 0 || configuration.height <= 0 || configuration.width > 16384 ||
        configuration.height > 16384) {
        return nullptr;
    }
    return std::shared_ptr<X11DisplayStream>(
        new X11DisplayStream(std::move(capture), configuration, std::move(delegate)));
}

X11DisplayStream::X11DisplayStream(std::shared_ptr<X11DisplayCapture> capture,
                                   CaptureConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate)
    : initial_(configuration),
      delegate_(std::move(delegate)),
      fps_(std::max(1, configuration.minimumFrameIntervalScale)),
      capture_(std::move(capture)) {}

X11DisplayStream::~X11DisplayStream() {
    X11DisplayCapture::leave(std::move(capture_), this);
}

std::error_code X11DisplayStream::addOutput(std::shared_ptr<SerialQueue> queue) {
    if (!queue) {
        return CaptureError::failedToStart;
    }
    queue_ = queue;
    return {};
}

void X11DisplayStream::startCapture(Completion completion) {
    auto queue = queue_.lock();
    std::shared_ptr<X11DisplayCapture> capture;
    {
        std::lock_guard lock(mutex_);
        capture = capture_;
        completion_ = std::move(completion);
    }
    if (!queue || !capture) {
        Completion failed;
        {
            std::lock_guard lock(mutex_);
            failed = std::move(completion_);
        }
        failed(CaptureError::failedToStart);
        return;
    }
    capture->join(weak_from_this(), queue, initial_.pixelFormat, initial_.width, initial_.height, fps_,
                  initial_.takenWhenAsked);
}

void X11DisplayStream::stopCapture() {
    stopped_ = true;
    std::shared_ptr<X11DisplayCapture> capture;
    {
        std::lock_guard lock(mutex_);
        retry_.cancel();
        capture = std::move(capture_);
        completion_ = nullptr;
    }
    // The capture goes with its last stream, not with the last stream object.
    X11DisplayCapture::leave(std::move(capture), this);
    if (auto queue = queue_.lock()) {
        queue->post([self = shared_from_this()] {
            self->pending_ = {};
            self->pendingScaled_.reset();
            self->delivered_.clear();
        });
    }
}

void X11DisplayStream::updateConfiguration(const CaptureConfiguration& configuration) {
    // The picture size stays what the stream was made with; of the rest only the rate matters to a
    // display.
    fps_ = std::max(1, configuration.minimumFrameIntervalScale);
    std::lock_guard lock(mutex_);
    if (capture_ && !stopped_) {
        capture_->update(this, fps_);
    }
}

void X11DisplayStream::askForPicture() {
    std::lock_guard lock(mutex_);
    if (capture_ && !stopped_) {
        capture_->ask(this);
    }
}

void X11DisplayStream::started(std::error_code error) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
    }
    if (completion && !stopped_) {
        completion(error);
    }
}

void X11DisplayStream::offer(PixelBuffer picture, std::shared_ptr<ScaledPictures> scaled) {
    if (stopped_ || !picture || !scaled) {
        return;
    }
    pending_ = std::move(picture);
    pendingScaled_ = std::move(scaled);
    deliverPending();
}

void X11DisplayStream::ended(std::error_code error) {
    if (stopped_.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        retry_.cancel();
        capture_.reset();
    }
    pending_ = {};
    pendingScaled_.reset();
    delivered_.clear();
    if (auto delegate = delegate_.lock()) {
        delegate->captureStopped(*this, error);
    }
}

double X11DisplayStream::frameRate() const {
    return double(fps_.load());
}

void X11DisplayStream::deliverPending() {
    if (stopped_ || !pending_) {
        return;
    }
    if (!hasRoom()) {
        // The consumer still holds every picture; nothing tells us when one comes back.
        retryAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(
            std::chrono::duration<double>(1 / frameRate())));
        return;
    }
    PixelBuffer picture = scaled(pending_, *pendingScaled_);
    pending_ = {};
    pendingScaled_.reset();
    if (picture) {
        deliver({CaptureResult::success, std::move(picture)});
    }
}

void X11DisplayStream::retryAfter(SerialQueue::Clock::duration delay) {
    auto queue = queue_.lock();
    if (!queue) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    retry_.cancel();
    retry_ = queue->postAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->deliverPending();
        }
    });
}

bool X11DisplayStream::hasRoom() {
    // Pictures the consumer has let go of return to the capture; the rest count against the depth.
    std::erase_if(delivered_, [](const PixelBuffer& buffer) { return buffer.useCount() == 1; });
    return static_cast<int>(delivered_.size()) < std::max(1, initial_.queueDepth);
}

PixelBuffer X11DisplayStream::scaled(const PixelBuffer& picture, ScaledPictures& shared) const {
    if (picture.width() == initial_.width && picture.height() == initial_.height) {
        return picture;
    }
    return shared.take(picture.format(), initial_.width, initial_.height, [&](PixelBuffer& into) {
        if (picture.format() == PixelFormat::i420) {
            libyuv::I420Scale(picture.plane(0), picture.stride(0), picture.plane(1), picture.stride(1),
                              picture.plane(2), picture.stride(2), picture.width(), picture.height(),
                              into.plane(0), into.stride(0), into.plane(1), into.stride(1), into.plane(2),
                              into.stride(2), into.width(), into.height(), libyuv::kFilterBilinear);
        } else {
            libyuv::ARGBScale(picture.plane(0), picture.stride(0), picture.width(), picture.height(),
                              into.plane(0), into.stride(0), into.width(), into.height(),
                              libyuv::kFilterBilinear);
        }
    });
}

void X11DisplayStream::deliver(CaptureSample sample) {
    if (sample.image) {
        delivered_.push_back(sample.image);
    }
    if (auto delegate = delegate_.lock()) {
        delegate->sampleCaptured(*this, std::move(sample));
    }
}

}  // namespace Pravio::X11
