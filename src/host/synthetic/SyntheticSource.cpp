#include "host/synthetic/SyntheticSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "host/base/CairoHandles.h"
#include "host/synthetic/SyntheticRenderer.h"

namespace Pravio {
namespace {

// Larger pictures than this are no stream this host makes; refusing them keeps a bad size from
// turning into an allocation failure at every tick.
constexpr double maxSide = 16384;

}  // namespace

std::shared_ptr<SyntheticSource> SyntheticSource::make(Executor& mainQueue,
                                                       const std::shared_ptr<SyntheticHost>& host,
                                                       std::optional<std::uint32_t> windowID, int fps,
                                                       Size size) {
    return std::shared_ptr<SyntheticSource>(new SyntheticSource(mainQueue, host, windowID, fps, size));
}

SyntheticSource::SyntheticSource(Executor& mainQueue, const std::shared_ptr<SyntheticHost>& host,
                                 std::optional<std::uint32_t> windowID, int fps, Size size)
    // A rate below one would make the timer's interval infinite or negative.
    : mainQueue_(mainQueue), size_(size), fps_(std::clamp(fps, 1, maxFPS)), windowID_(windowID), host_(host) {
    const double width = std::trunc(size.width);
    const double height = std::trunc(size.height);
    if (width >= 1 && height >= 1 && width <= maxSide && height <= maxSide) {
        pool_ = PixelBufferPool::make(PixelFormat::bgra, static_cast<int>(width), static_cast<int>(height));
    }
}

void SyntheticSource::start(Completion completion) {
    cancelTimer();
    running_ = true;
    scheduleNext(mainQueue_.now());
    completion({});
}

void SyntheticSource::stop() {
    cancelTimer();
}

void SyntheticSource::cancelTimer() {
    running_ = false;
    timer_.cancel();
    timer_ = {};
}

void SyntheticSource::scheduleNext(Executor::Clock::time_point at) {
    nextFire_ = at;
    const auto delay = std::max(Executor::Clock::duration::zero(), at - mainQueue_.now());
    auto self = std::static_pointer_cast<SyntheticSource>(shared_from_this());
    timer_ = mainQueue_.postAfter(
        delay, weakly(self, [](SyntheticSource& source) {
            if (!source.running_) {
                return;
            }
            source.renderNextFrame();
            if (!source.running_) {
                return;  // stopped by its window going away or by onFrame
            }
            // Keep to the grid of start + n/fps; when a frame came late,
            // the next one follows at once instead of piling up.
            const auto interval = std::chrono::duration_cast<Executor::Clock::duration>(
                std::chrono::duration<double>(1.0 / source.fps_));
            source.scheduleNext(std::max(source.nextFire_ + interval, source.mainQueue_.now()));
        }));
}

void SyntheticSource::renderNextFrame() {
    const std::shared_ptr<SyntheticHost> host = host_.lock();
    if (!host || !pool_) {
        return;
    }
    std::shared_ptr<SyntheticWindow> window;
    if (windowID_) {
        window = host->findWindow(*windowID_);
        if (!window) {
            cancelTimer();
            if (onStopped) {
                onStopped("windowClosed");
            }
            return;
        }
    }
    PixelBuffer buffer;
    try {
        // drawDesktop paints every pixel, so recycled contents never show.
        buffer = pool_->acquireForOverwrite();
    } catch (const std::bad_alloc&) {
        return;  // no buffer to be had: skip this frame
    }
    if (CairoContext context = contextOver(buffer)) {
        drawDesktop(context.get(), window.get(), !windowID_, tick_, host->windows(), host->displayImage(),
                    size_.width, size_.height);
        cairo_surface_flush(cairo_get_target(context.get()));
    } else {
        // Still handed on, but blank rather than whatever the pool last held.
        std::memset(buffer.plane(0), 0, static_cast<std::size_t>(buffer.stride(0)) * buffer.height());
    }
    ++tick_;
    if (onFrame) {
        onFrame(std::move(buffer));
    }
}

}  // namespace Pravio
