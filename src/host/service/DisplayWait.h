#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/HostPlatform.h"
#include "shared/base/Executor.h"

namespace Pravio {

class Catalog;
class DisplayWake;
class StreamPipeline;

// A stream whose screen is asleep, locked or being reattached waits for it instead of ending:
// the screen is woken, the client is told once that the stream is starting again, and every
// 1.5 s the catalog lists again and the stream is retried, on a desktop whose screens can wait.
// Main queue only.
class DisplayWait {
public:
    using Retry = std::function<void(const std::shared_ptr<StreamPipeline>&)>;

    DisplayWait(std::shared_ptr<Executor> main, std::shared_ptr<Catalog> catalog,
                std::shared_ptr<DisplayWake> displayWake, const HostPlatform& platform);

    // Whether `pipeline`, which can't go on for `reason`, waits. While it does, `retry` runs after
    // the next listing unless the pipeline has ended by then or this wait is gone.
    bool waitForDisplay(StreamPipeline& pipeline, const std::string& reason, Retry retry);

private:
    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<Catalog> catalog_;
    const std::shared_ptr<DisplayWake> displayWake_;
    const std::shared_ptr<WindowControl> windows_;
    const bool screensCanWait_;
    // Retries hold this weakly, so none runs after the wait is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pravio
