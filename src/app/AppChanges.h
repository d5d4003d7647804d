#pragma once

#include <memory>

#include "shared/base/ChangeListeners.h"
#include "shared/ui/ChangeCoalescer.h"

namespace Pravio {

class HostController;
class Viewer;

// Every view of the interface rebuilds from the host controller's and the viewer's published
// state (the viewer passes on its links' changes). However many of those change within one turn
// of the event loop, each listener here is told once, after the turn's changes. Main thread only.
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

private:
    std::weak_ptr<HostController> host_;
    std::weak_ptr<Viewer> viewer_;
    ChangeListeners listeners_;
    ChangeCoalescer coalescer_;
    int hostToken_ = -1;
    int viewerToken_ = -1;
};

}  // namespace Pravio
