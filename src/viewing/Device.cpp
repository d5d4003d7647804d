/*
 * Derives a device's status and list rank from its link and saved record, afresh on each call. A
 * link that isn't closed outranks the record; with a closed or absent one, the record alone
 * decides.
 */
#include "viewing/Device.h"

#include <algorithm>

#include "viewing/HostLink.h"

namespace Pravio {

DeviceStatus Device::status() const {
    if (link) {
        switch (link->phase()) {
            case HostLink::Phase::connecting:
            case HostLink::Phase::pairing:
                return DeviceStatus::connecting;
            case HostLink::Phase::connected: {
                const auto& streams = link->streams();
                // One stream that hasn't ended is enough for live; without streams the host counts
                // as connected.
                const bool live = std::any_of(streams.begin(), streams.end(), [](const auto& entry) {
                    return entry.second.state != StreamInfo::State::ended;
                });
                return live ? DeviceStatus::live : DeviceStatus::connected;
            }
            case HostLink::Phase::closed:
                break;
        }
    }
    return saved ? DeviceStatus::paired : DeviceStatus::unpaired;
}

bool Device::isLinked() const {
    return link && link->phase() != HostLink::Phase::closed;
}

int Device::sortRank() const {
    if (isLinked()) {
        return 0;
    }
    return saved ? 1 : 2;
}

}  // namespace Pravio
