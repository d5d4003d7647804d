#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "shared/ui/ChangeCoalescer.h"

namespace Pravio {

class HostLink;
class Viewer;

// Listens to the viewer (which is told of every change of its links too) and, where a view holds a
// link the viewer may already have let go, to that link; runs `rebuild` once on the next turn of
// the event loop however many changes came in the meantime, in the turn's one round of rebuilds
// with every other view's. The listeners go with this object.
class ChangeWatch : public QObject {
public:
    ChangeWatch(QObject* parent, std::function<void()> rebuild);
    ~ChangeWatch() override;

    void watch(const std::shared_ptr<Viewer>& viewer);
    void watch(const std::shared_ptr<HostLink>& link);
    // Asks for a rebuild on the next turn (several asks make one).
    void schedule();

private:
    ChangeCoalescer coalescer_;
    std::weak_ptr<Viewer> viewer_;
    int viewerToken_ = -1;
    std::weak_ptr<HostLink> link_;
    int linkToken_ = -1;
};

}  // namespace Pravio
