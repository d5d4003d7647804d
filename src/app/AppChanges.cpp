/*
 * Funnels host and viewer changes into one coalescer, whose callback runs a round of listeners,
 * while host properties gather in a set for that round.
 */
#include "app/AppChanges.h"

#include <utility>

#include "viewing/Viewer.h"

namespace Pravio {

AppChanges::AppChanges(const std::shared_ptr<HostController>& host, const std::shared_ptr<Viewer>& viewer)
    : host_(host), viewer_(viewer), coalescer_([this] { tell(); }) {
    hostToken_ = host->addObserver([this](HostController::Property property) {
        coming_.insert(property);
        coalescer_.request();
    });
    viewerToken_ = viewer->addListener([this] { coalescer_.request(); });
}

AppChanges::~AppChanges() {
    // Held weakly, so the host may already be gone and leave nothing to unregister.
    if (auto host = host_.lock()) {
        host->removeObserver(hostToken_);
    }
    if (auto viewer = viewer_.lock()) {
        viewer->removeListener(viewerToken_);
    }
}

void AppChanges::tell() {
    // What the host tells while the listeners run belongs to the next round.
    told_ = std::exchange(coming_, {});
    listeners_.notify();
    // Emptied so that told() is false between rounds.
    told_.clear();
}

}  // namespace Pravio
