#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shared/base/DeviceStatus.h"
#include "viewing/Found.h"
#include "viewing/SavedHost.h"

namespace Pravio {

class HostLink;

// One entry of the device list the interface shows: a host seen on the network or saved, with the
// service, saved record and link behind it. Built on demand on the main thread.
struct Device {
    std::string id;  // the host ID when one is known, else the found service's key
    std::string name;
    std::string platform;  // empty when unknown
    std::optional<Found> found;
    std::optional<SavedHost> saved;
    std::shared_ptr<HostLink> link;  // any phase

    DeviceStatus status() const;
    // A link whose phase is not closed.
    bool isLinked() const;
    // 0 with an open link, 1 saved without one, 2 the rest.
    int sortRank() const;
};

}  // namespace Pravio
