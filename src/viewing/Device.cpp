#include "viewing/Device.h"

#include <algorithm>

#include "viewing/HostLink.h"

namespace Pravio {

ChipKind Device::chipKind() const {
    if (link) {
        switch (link->phase()) {
            case HostLink::Phase::connecting:
            case HostLink::Phase::pairing:
                return ChipKind::connecting;
            case HostLink::Phase::connected: {
                const auto& streams = link->streams();
                const bool live = std::any_of(streams.begin(), streams.end(), [](const auto& entry) {
                    return entry.second.state != StreamInfo::State::ended;
                });
                return live ? ChipKind::live : ChipKind::connected;
            }
            case HostLink::Phase::closed:
                break;
        }
    }
    return saved ? ChipKind::paired : ChipKind::unpaired;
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

std::string chipKindName(ChipKind kind) {
    switch (kind) {
        case ChipKind::connected:
            return "connected";
        case ChipKind::connecting:
            return "connecting";
        case ChipKind::paired:
            return "paired";
        case ChipKind::unpaired:
            return "unpaired";
        case ChipKind::live:
            return "live";
    }
    return "unpaired";
}

}  // namespace Pravio
