/*
 * Turns changes of one viewer and one link into requests to a shared coalescer, which runs the
 * rebuild.
 */
#include "app/pages/ChangeWatch.h"

#include "viewing/HostLink.h"
#include "viewing/Viewer.h"

namespace Pravio {

ChangeWatch::ChangeWatch(QObject* parent, std::function<void()> rebuild)
    : QObject(parent), coalescer_(std::move(rebuild)) {}

// The listeners capture `this`, so they must go before it does; a target already destroyed is
// skipped.
ChangeWatch::~ChangeWatch() {
    if (auto viewer = viewer_.lock()) {
        viewer->removeListener(viewerToken_);
    }
    if (auto link = link_.lock()) {
        link->removeListener(linkToken_);
    }
}

void ChangeWatch::watch(const std::shared_ptr<Viewer>& viewer) {
    // The token belongs to the old viewer, so it is used up before both are replaced.
    if (auto old = viewer_.lock()) {
        old->removeListener(viewerToken_);
    }
    viewer_ = viewer;
    viewerToken_ = viewer ? viewer->addListener([this] { schedule(); }) : -1;
}

void ChangeWatch::watch(const std::shared_ptr<HostLink>& link) {
    if (auto old = link_.lock()) {
        old->removeListener(linkToken_);
    }
    link_ = link;
    linkToken_ = link ? link->addListener([this] { schedule(); }) : -1;
}

void ChangeWatch::schedule() {
    coalescer_.request();
}

}  // namespace Pravio
