#pragma once

#include <memory>
#include <set>

#include "host/service/HostController.h"
#include "shared/base/ChangeListeners.h"
#include "shared/ui/ChangeCoalescer.h"

namespace Pravio {

class Viewer;

// The one way a change reaches the interface: every view rebuilds from the host controller's and
// the viewer's published state (the viewer passes on its links' changes), and a view's own changes
// (a tab, a sheet, the appearance, the update check) ask here too. However many of those come
// within one turn of the event loop, each listener is told once, after the turn's changes, in the
// turn's one round of rebuilds. Main thread only.
class AppChanges {
public:
    AppChanges(const std::shared_ptr<HostController>& host, const std::shared_ptr<Viewer>& viewer);
    ~AppChanges();

    AppChanges(const AppChanges&) = delete;
    AppChanges& operator=(const AppChanges&) = delete;

    int addListener(ChangeListeners::Listener listener) { return listeners_.add(std::move(listener)); }
    void removeListener(int token) { listeners_.remove(token); }

    // Asks for a round, as a change of the host or the viewer does.
    void request() { coalescer_.request(); }
    // While listeners are told: whether the host told of `property` since the last round, so a
    // switch that came and went within the turn still counts.
    bool told(HostController::Property property) const { return told_.count(property) > 0; }

private:
    void tell();

    std::weak_ptr<HostController> host_;
    std::weak_ptr<Viewer> viewer_;
    ChangeListeners listeners_;
    ChangeCoalescer coalescer_;
    // What the host told of since the last round, and of the round being told.
    std::set<HostController::Property> coming_;
    std::set<HostController::Property> told_;
    int hostToken_ = -1;
    int viewerToken_ = -1;
};

}  // namespace Pravio
