/*
 * Passes pictures from a shared display capture to one consumer, scaled to the size that consumer
 * configured. Starting joins the capture, which then calls back with started, offer and ended. An
 * offered picture waits in a single pending slot until the consumer holds fewer than its queue
 * depth, and is retried on a timer while there is no room. The atomic stop flag is checked
 * throughout, so that callbacks already queued do nothing after a stop.
 */
#include "host/x11/X11DisplayStream.h"

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "host/capture/CaptureError.h"
#include "host/x11/ScaledPictures.h"
#include "host/x11/X11DisplayCapture.h"
#include "host/x11/X11FrameSources.h"

namespace Pravio::X11 {

std::shared_ptr<X11DisplayStream> X11DisplayStream::make(std::shared_ptr<X11FrameSources> sources,
                                                         CaptureFilter filter,
                                                         CaptureConfiguration configuration) {
    if (!sources || !filter.display) {
        return nullptr;
    }
    return std::shared_ptr<X11DisplayStream>(
        new X11DisplayStream(std::move(sources), std::move(filter), configuration));
}

// The rate is kept at 1 or more because the retry delay divides by it: a configured 0 becomes 1.
X11DisplayStream::X11DisplayStream(std::shared_ptr<X11FrameSources> sources, CaptureFilter filter,
                                   CaptureConfiguration configuration)
    : queue_(std::make_shared<SerialQueue>("pravio.capture")),
      sources_(std::move(sources)),
      filter_(std::move(filter)),
      configuration_(configuration),
      fps_(std::max(1, configuration.minimumFrameIntervalScale)) {}

X11DisplayStream::~X11DisplayStream() {
    X11DisplayCapture::leave(std::move(capture_), this);
}

void X11DisplayStream::start(Completion completion) {
    Completion reported = CaptureReports::starting(configuration_, *this, std::move(completion));
    if (!reported || stopped_) {
        return;
    }
    std::shared_ptr<X11DisplayCapture> capture = sources_->displayCapture(filter_);
    {
        // Both members are stored before the join, since started() may run on the source's queue
        // before join() has even returned.
        std::lock_guard lock(mutex_);
        capture_ = capture;
        completion_ = std::move(reported);
    }
    capture->join(weakSelf(), queue_, preferredFormat, configuration_.width, configuration_.height, fps_,
                  asksForPictures);
}

void X11DisplayStream::stop() {
    stopped_ = true;
    std::shared_ptr<X11DisplayCapture> capture;
    {
        std::lock_guard lock(mutex_);
        retry_.cancel();
        // Taken out under the lock, then left outside it, so the capture is never entered here
        // with the mutex held.
        capture = std::move(capture_);
        completion_ = nullptr;
    }
    // The capture goes with its last stream, not with the last stream object.
    X11DisplayCapture::leave(std::move(capture), this);
    // Held weakly, so that the owner's letting go normally ends the source, and its queue, on the
    // owner's thread: everything the queue ran then happened before.
    queue_->post([weak = weakSelf()] {
        // The pending and delivered pictures belong to the queue, so they are cleared there rather
        // than on the stopping thread.
        if (auto self = weak.lock()) {
            self->pending_ = {};
            self->pendingScaled_.reset();
            self->delivered_.clear();
        }
    });
}

std::weak_ptr<X11DisplayStream> X11DisplayStream::weakSelf() {
    return std::static_pointer_cast<X11DisplayStream>(shared_from_this());
}

void X11DisplayStream::askForPicture() {
    // The lock is held across the ask, so stop() can't take the capture away between the test and
    // the call.
    std::lock_guard lock(mutex_);
    if (capture_ && !stopped_) {
        capture_->ask(this);
    }
}

void X11DisplayStream::started(std::error_code error) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        // Moving the completion out makes it run at most once, and calling it after the lock is
        // gone lets it call stop() without deadlock.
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
    // Overwrites a picture still waiting for room, so a slow consumer gets the newest one rather
    // than a backlog.
    pending_ = std::move(picture);
    pendingScaled_ = std::move(scaled);
    deliverPending();
}

void X11DisplayStream::ended(std::error_code error) {
    // The exchange lets only the first end through: after stop(), or a second call, nothing is
    // reported.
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
    reports_.stopped(*this, error);
}

double X11DisplayStream::frameRate() const {
    return double(fps_);
}

void X11DisplayStream::deliverPending() {
    if (stopped_ || !pending_) {
        return;
    }
    // With no room the picture stays pending and is tried again after one frame interval, about
    // 16.7 ms at 60 fps.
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
        // This copy stays behind when the picture moves on to the consumer; its use count later
        // tells whether the consumer has let go.
        delivered_.push_back(picture);
        reports_.sampled(*this, CaptureResult::success, std::move(picture));
    }
}

void X11DisplayStream::retryAfter(SerialQueue::Clock::duration delay) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    // Replaces an earlier retry, so repeated offers to a full consumer leave one timer, not one
    // each.
    retry_.cancel();
    retry_ = queue_->postAfter(delay, [weak = weakSelf()] {
        if (auto self = weak.lock()) {
            self->deliverPending();
        }
    });
}

bool X11DisplayStream::hasRoom() {
    // Pictures the consumer has let go of return to the capture; the rest count against the depth.
    std::erase_if(delivered_, [](const PixelBuffer& buffer) { return buffer.useCount() == 1; });
    // With a depth of 3, two held pictures leave room and three don't. A depth of 0 counts as 1,
    // as otherwise nothing could ever be delivered.
    return static_cast<int>(delivered_.size()) < std::max(1, configuration_.queueDepth);
}

// A picture already at the configured size is passed on without copying its pixels; otherwise the
// callback fills a buffer of that size.
PixelBuffer X11DisplayStream::scaled(const PixelBuffer& picture, ScaledPictures& shared) const {
    if (picture.width() == configuration_.width && picture.height() == configuration_.height) {
        return picture;
    }
    return shared.take(picture.format(), configuration_.width, configuration_.height, [&](PixelBuffer& into) {
        if (picture.format() == PixelFormat::i420) {
            libyuv::I420Scale(picture.plane(0), picture.stride(0), picture.plane(1), picture.stride(1),
                              picture.plane(2), picture.stride(2), picture.width(), picture.height(),
                              into.plane(0), into.stride(0), into.plane(1), into.stride(1), into.plane(2),
                              into.stride(2), into.width(), into.height(), libyuv::kFilterBilinear);
        } else {
            // libyuv's ARGB is B, G, R, A in memory, which matches the BGRA pictures.
            libyuv::ARGBScale(picture.plane(0), picture.stride(0), picture.width(), picture.height(),
                              into.plane(0), into.stride(0), into.width(), into.height(),
                              libyuv::kFilterBilinear);
        }
    });
}

}  // namespace Pravio::X11
