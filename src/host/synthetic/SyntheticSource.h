#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/base/FrameSource.h"
#include "host/base/PixelBufferPool.h"
#include "host/synthetic/SyntheticHost.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The frame source of synthetic mode: draws the synthetic desktop (one window, or the whole
// display) into pooled BGRA buffers at a fixed rate, at most 30 frames a second, and hands each to
// onFrame on the main queue. Stops by itself with "windowClosed" when its window goes away; when
// the host is gone, frames stop silently. Everything runs on the main queue.
class SyntheticSource final : public FrameSource {
public:
    struct Size {
        double width = 0;
        double height = 0;
    };

    static constexpr int maxFPS = 30;

    // `mainQueue` must outlive the source's timer (the program's main queue lives for good).
    static std::shared_ptr<SyntheticSource> make(Executor& mainQueue,
                                                 const std::shared_ptr<SyntheticHost>& host,
                                                 std::optional<std::uint32_t> windowID, int fps, Size size);

    // A timer that fires at once and then every 1/fps seconds; completes with no error at once.
    void start(Completion completion) override;
    // Cancels the timer; onStopped is not called.
    void stop() override;
    // One frame: look the window up, draw, count, hand on.
    void renderNextFrame();

    int fps() const { return fps_; }
    std::int64_t tick() const { return tick_; }
    bool isRunning() const { return running_; }

private:
    SyntheticSource(Executor& mainQueue, const std::shared_ptr<SyntheticHost>& host,
                    std::optional<std::uint32_t> windowID, int fps, Size size);
    void scheduleNext(Executor::Clock::time_point at);
    void cancelTimer();

    Executor& mainQueue_;
    const Size size_;
    const int fps_;
    const std::optional<std::uint32_t> windowID_;
    const std::weak_ptr<SyntheticHost> host_;
    bool running_ = false;
    CancelHandle timer_;
    Executor::Clock::time_point nextFire_{};
    std::int64_t tick_ = 0;
    std::shared_ptr<PixelBufferPool> pool_;
};

}  // namespace Pravio
