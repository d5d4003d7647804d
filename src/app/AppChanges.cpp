#include "app/AppChanges.h"

#include "host/service/HostController.h"
#include "viewing/Viewer.h"

namespace Pravio {

AppChanges::AppChanges(const std::shared_ptr<HostController>& host, const std::shared_ptr<Viewer>& viewer)
    : host_(host), viewer_(viewer), coalescer_([this] { listeners_.notify(); }) {
    hostToken_ = host->addObserver([this](HostController::Property) { coalescer_.request(); });
    viewerToken_ = viewer->addListener([this] { coalescer_.request(); });
}

AppChanges::~AppChanges() {
    if (auto host = host_.lock()) {
        host->removeObserver(hostToken_);
    }
    if (auto viewer = viewer_.lock()) {
        viewer->removeListener(viewerToken_);
    }
}

}  // namespace Pravio
