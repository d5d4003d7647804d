#pragma once

#include <string_view>

namespace Pravio {

// How another device stands with this one, as every list of devices states it: a link to it open
// and paired; a link being opened or waiting for the pairing code; no link, but paired before;
// found but never paired; a stream from or to it showing.
enum class DeviceStatus { connected, connecting, paired, unpaired, live };

// The status's name, for signatures and logs: "connected", "connecting", ...
constexpr std::string_view deviceStatusName(DeviceStatus status) {
    switch (status) {
        case DeviceStatus::connected:
            return "connected";
        case DeviceStatus::connecting:
            return "connecting";
        case DeviceStatus::paired:
            return "paired";
        case DeviceStatus::unpaired:
            return "unpaired";
        case DeviceStatus::live:
            return "live";
    }
    return "unpaired";
}

}  // namespace Pravio
