/*
 * Decides whether a stream that can't go on should wait for its screen, and arranges one retry if
 * so. waitForDisplay looks at the lock state and the screen list, announces the wait, declares
 * user activity, then posts a delayed task to the main queue. That task refreshes the catalog and
 * calls the retry once the refresh answers. Each call arranges a single retry, so waiting longer
 * takes another call.
 */
#include "host/service/DisplayWait.h"

#include <chrono>

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {
namespace {

constexpr auto displayRetry = std::chrono::milliseconds(1500);

}  // namespace

DisplayWait::DisplayWait(std::shared_ptr<Executor> main, std::shared_ptr<Catalog> catalog,
                         std::shared_ptr<DisplayWake> displayWake, const HostPlatform& platform)
    : main_(std::move(main)),
      catalog_(std::move(catalog)),
      displayWake_(std::move(displayWake)),
      windows_(platform.windows),
      screensCanWait_(platform.screensCanWait()) {}

bool DisplayWait::waitForDisplay(StreamPipeline& pipeline, const std::string& reason, Retry retry) {
    PRAVIO_DCHECK_ON(*main_);
    if (!screensCanWait_ || pipeline.ended()) {
        return false;
    }
    // The X server tells no sleep state of its own that we read: a blanked screen counts as awake.
    const bool asleep = false;
    const bool locked = displayWake_ && displayWake_->isScreenLocked();
    const bool displayOnline = windows_ && !windows_->screens().empty();
    // An unlocked screen justifies waiting in one case only: a display stream ended by
    // "displayRemoved" while some screen is online. A window stream with the same reason gets
    // false, and so does a display stream when no screen is listed.
    if (!asleep && !locked &&
        !(reason == "displayRemoved" && pipeline.source().kind == "display" && displayOnline)) {
        return false;
    }
    if (pipeline.beginRecovery()) {
        const std::string state = locked ? "locked" : asleep ? "asleep" : "unavailable";
        pipeline.logLine("Stream " + std::to_string(pipeline.streamID()) + ": screen " + state + " (" +
                         reason + "); waking it and waiting");
    }
    if (displayWake_) {
        displayWake_->declareUserActivity();
    }
    // The delayed task holds weak pointers, so a pending retry keeps neither the catalog nor the
    // pipeline alive.
    const std::weak_ptr<bool> alive = alive_;
    const std::weak_ptr<Catalog> weakCatalog = catalog_;
    const std::weak_ptr<StreamPipeline> weakPipeline = pipeline.shared_from_this();
    main_->postAfter(displayRetry, [alive, weakCatalog, weakPipeline, retry = std::move(retry)] {
        const auto catalog = weakCatalog.lock();
        const auto waiting = weakPipeline.lock();
        if (alive.expired() || !catalog || !waiting || waiting->ended()) {
            return;
        }
        catalog->refresh(false, [alive, weakPipeline, retry] {
            // The refresh answers later, so the pipeline and the wait are checked a second time.
            const auto waiting = weakPipeline.lock();
            if (!alive.expired() && waiting && !waiting->ended()) {
                retry(waiting);
            }
        });
    });
    return true;
}

}  // namespace Pravio
